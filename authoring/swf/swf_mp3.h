// Turns an MP3 file into a DefineSound: skips ID3 tags and the encoder's
// Xing/Info frame, checks that every frame is MPEG layer III at one sample
// rate the SWF format knows (11025, 22050, 44100 Hz) and one channel layout,
// and counts the samples. Throws WriteError naming what is wrong.
#pragma once

#include "authoring/swf/swf_model.h"

namespace tolv::swf {

DefineSound Mp3Sound(std::uint16_t id, const Bytes& mp3File);

}  // namespace tolv::swf
