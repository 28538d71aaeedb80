// The folder pictures are saved in: made once, before the camera is touched,
// and read after each shot to see what landed.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace host {

// Creates the folder (UTF-8, as the user wrote it) and its parents when
// missing; returns it absolute. Throws Failure(Io), with the usage exit
// status, when it cannot.
std::filesystem::path CreateSaveFolder(const std::string& utf8);

// The names of the regular files in dir; throws Failure(Io) when it cannot be
// read.
std::set<std::filesystem::path> FilesIn(const std::filesystem::path& dir);

} // namespace host
