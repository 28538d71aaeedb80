// Where digiCamControl's clients may put a picture, checked before the shot,
// and the move that puts it there through the folder as it was checked.
#pragma once

#include "tools/serve/pictures.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace serve {

// A name Windows' file system refuses or takes for a device: CON, NUL.jpg,
// COM1, CONIN$, a name with < > : " / \ | ? * or a control character, or one
// ending in a space or a dot. Applied on Windows only.
bool WindowsRefusesName(std::string_view name);

// Throws host::Failure(Usage) unless a session folder may be `utf8`: UTF-8
// without control characters, a full path, every part a name the platform takes.
void CheckFolderText(const std::string& utf8);

// Whether a new file can be made in the folder, without a name anyone watching
// it could see where the system allows.
bool CanWriteIn(const FolderHandle& folder, const std::filesystem::path& path);

struct Target {
    std::filesystem::path path;
    std::shared_ptr<FolderHandle> folder; // held from the check to the move
};

// Where a capture's picture is to go: a full path, or a plain file name in
// `saveDir`; refused (Usage: the camera is not touched) unless a new file can
// be made there. Nothing there is ever replaced.
Target CaptureTarget(const std::string& target, const std::filesystem::path& saveDir);

// Moves a file to the target unless something is there already (checked and
// made in one step), into the folder the check held.
std::error_code MoveNew(const std::filesystem::path& from, const Target& to);

} // namespace serve
