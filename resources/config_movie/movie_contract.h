// The names through which the node and the configuration movie talk: the
// movie's root variables the node fills and reads back, the entry actions
// it asks the movie to run, and the commands the movie sends. The movie's
// scripts (scripts/*.as) and its declaration (build_config_movie.cpp) spell
// the same names; a name changed here must change there too.
#pragma once

namespace BrimvaleMovie {

// Root variables. A list of n entries is flat: NumEntries holds n, and
// entry i is in the base name followed directly by the decimal i
// ("CurrentVars12"), with its flag (1: looked up in the dictionary) in the
// base name of the Flags variable.
constexpr const char kInstanceName[] = "InstanceName";
constexpr const char kNumEntries[] = "NumEntries";
constexpr const char kCurrentVars[] = "CurrentVars";
constexpr const char kCurrentVarsFlags[] = "CurrentVarsFlags";
constexpr const char kCurrentValues[] = "CurrentValues";
constexpr const char kCurrentValuesFlags[] = "CurrentValuesFlags";
// The mascot's speech balloon: what the node has to tell the user.
constexpr const char kBalloonText[] = "MistaMouse.MrMouseSays";

// Entry actions (IFlashRenderer::CallExternalEntry): lay the filled
// variables out as lists; gather the user's edits for reading back.
constexpr const char kPopulateVars[] = "PopulateVars";
constexpr const char kPrepareVars[] = "PrepareVars";

// Commands the movie sends (command, argument).
constexpr const char kButtonCommand[] = "Button";
constexpr const char kConfigureButton[] = "Configure";
constexpr const char kCancelButton[] = "Cancel";
constexpr const char kNoticeCommand[] = "Notice";  // argument kPrepareVars: the edits are ready

}  // namespace BrimvaleMovie
