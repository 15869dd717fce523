#pragma once
// Where a page's download lands: a free name in the Downloads folder, taken by creating the
// file new, so no download ever writes over a file that was there.
#include <optional>
#include <string>

namespace platform {

// A name the user can keep from what the page or server suggested: the last path part,
// without control or bidirectional characters and the ones other systems refuse; "download"
// when nothing of it is left.
std::string download_name(const std::string& suggested);

// The n-th candidate: "name.ext" for 1, then "name (2).ext", "name (3).ext", ...
std::string numbered_name(const std::string& name, int n);

struct Reserved {
  std::string path;  // the empty file created for the download
  std::string name;
};

// Creates the first free candidate in `folder` (new, no link followed); nothing when the
// folder cannot take a new file.
std::optional<Reserved> reserve_download(const std::string& folder, const std::string& suggested);

// The user's Downloads folder (XDG, or ~/Downloads when it exists).
std::optional<std::string> downloads_folder();

}  // namespace platform
