#pragma once
#include <filesystem>

// The update log's default place: $XDG_STATE_HOME/tavisk-update/1.txt, else
// ~/.local/state/tavisk-update/1.txt, else 1.txt in the current directory.
std::filesystem::path DefaultLogFile();
