#pragma once
// Runs every file of the background scripts folder with `node`, all files of a
// pass side by side, again and again with a pause between passes.
#include <chrono>
#include <string>

namespace scripts {

inline constexpr std::string_view kScriptsFolder = "./strandix/views/backgroundscripts";
inline std::chrono::seconds kPassPause{10};

// Starts the endless runner task.
void startJSpolling();

// One pass over the folder; returns when every script of the pass has ended.
void runJS();

// Runs one script text in a fresh `node` process and waits for it to end.
// False when node could not be started.
bool runNodeVM(const std::string& script);

}  // namespace scripts
