/*
 * Walks an MP3 file frame by frame and copies the frames unchanged into a DefineSound. ParseHeader
 * works out each frame's length from its four header bytes, and Mp3Sound uses that length to step
 * to the next one. The first frame sets the sample rate and channel layout that later frames must
 * match. There is no search for a lost frame start: bytes that are neither a frame nor a known tag
 * raise WriteError, though one to three bytes left at the end are ignored.
 */
#include "authoring/swf/swf_mp3.h"

#include <string>

#include "authoring/swf/swf_writer.h"

namespace tolv::swf {
namespace {

// The length includes the four header bytes, so it is also the distance to the next frame.
struct FrameHeader {
    int sampleRate = 0;
    int samples = 0;
    bool mono = false;
    std::size_t length = 0;
    std::size_t sideInfo = 0;  // bytes of side information after the header
};

// The caller must provide four readable bytes at p. Returns false for a missing sync pattern,
// another layer, reserved values and the free-format bitrate (index 0), whose length the header
// does not give.
bool ParseHeader(const std::uint8_t* p, FrameHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (p[1] >> 1) & 3;    // 1: layer III
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    // Kilobits per second. Entry 0 only keeps the index aligned; indices 0 and 15 were turned away
    // above, so the lookup stays in range.
    static const int kBitrateV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kBitrateV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRate[] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const int bitrate = (v1 ? kBitrateV1 : kBitrateV2)[bitrateIndex] * 1000;
    // Version 2 halves the version 1 rate and 2.5 quarters it: 44100, 22050, 11025.
    h.sampleRate = kRate[rateIndex] / (v1 ? 1 : version == 2 ? 2 : 4);
    h.samples = v1 ? 1152 : 576;
    h.mono = (p[3] >> 6) == 3;
    // The factor is samples per frame divided by 8 bits. At 128 kbit/s and 44100 Hz, 144 * 128000
    // / 44100 gives 417 after integer division, or 418 with the padding byte.
    h.length = static_cast<std::size_t>((v1 ? 144 : 72) * bitrate / h.sampleRate + padding);
    h.sideInfo = v1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    return h.length > 4;
}

}  // namespace

DefineSound Mp3Sound(std::uint16_t id, const Bytes& f) {
    std::size_t pos = 0;
    if (f.size() >= 10 && f[0] == 'I' && f[1] == 'D' && f[2] == '3') {
        // The ID3v2 size has seven useful bits per byte and leaves out the ten-byte header: bytes
        // 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so audio starts at 267. Flag 0x10 announces a
        // ten-byte footer as well.
        std::size_t size = (std::size_t(f[6] & 0x7F) << 21) | (std::size_t(f[7] & 0x7F) << 14) |
                           (std::size_t(f[8] & 0x7F) << 7) | std::size_t(f[9] & 0x7F);
        pos = 10 + size + ((f[5] & 0x10) ? 10 : 0);
    }
    DefineSound s;
    s.id = id;
    s.format = DefineSound::Mp3;
    s.sixteenBit = true;
    s.data = {0, 0};  // SeekSamples
    int rate = 0;
    bool mono = false;
    std::uint32_t samples = 0;
    bool first = true;
    while (pos + 4 <= f.size()) {
        // Has to come before ParseHeader, which would reject the trailer as a bad frame.
        if (f[pos] == 'T' && f[pos + 1] == 'A' && f[pos + 2] == 'G') break;  // ID3v1 trailer
        FrameHeader h;
        if (!ParseHeader(&f[pos], h)) throw WriteError("MP3: no MPEG layer III frame at byte " + std::to_string(pos));
        if (pos + h.length > f.size()) throw WriteError("MP3: frame at byte " + std::to_string(pos) + " is cut short");
        if (first) {
            rate = h.sampleRate;
            mono = h.mono;
            // The mark follows the header, a two-byte checksum if the protection bit is 0, and the
            // side information: offset 36 for version 1 stereo without checksum.
            std::size_t tag = pos + 4 + ((f[pos + 1] & 1) ? 0 : 2) + h.sideInfo;
            if (tag + 4 <= f.size()) {
                std::string mark(f.begin() + static_cast<long>(tag), f.begin() + static_cast<long>(tag) + 4);
                if (mark == "Xing" || mark == "Info") {  // the encoder's summary frame, silent
                    pos += h.length;
                    // Its samples and bytes are left out, but its rate and layout remain the
                    // reference for the frames that follow.
                    first = false;
                    continue;
                }
            }
        } else if (h.sampleRate != rate || h.mono != mono) {
            throw WriteError("MP3: frame at byte " + std::to_string(pos) + " changes sample rate or channels");
        }
        first = false;
        rate = h.sampleRate;
        mono = h.mono;
        s.data.insert(s.data.end(), f.begin() + static_cast<long>(pos), f.begin() + static_cast<long>(pos + h.length));
        samples += static_cast<std::uint32_t>(h.samples);
        pos += h.length;
    }
    // Also reached when the file holds nothing but tags or a summary frame.
    if (samples == 0) throw WriteError("MP3: no audio frames");
    switch (rate) {
    case 11025: s.rate = DefineSound::Hz11025; break;
    case 22050: s.rate = DefineSound::Hz22050; break;
    case 44100: s.rate = DefineSound::Hz44100; break;
    // Rates such as 48000 Hz parse as valid MP3 but have no DefineSound value.
    default: throw WriteError("MP3: sample rate " + std::to_string(rate) + " Hz is not one SWF can play");
    }
    s.stereo = !mono;
    s.sampleCount = samples;
    return s;
}

}  // namespace tolv::swf
