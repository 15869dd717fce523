#pragma once
// A small IMAP4rev1 client for one mail folder: its counts and its newest unread letters.
// The folder is only examined (read-only), so nothing gets marked as read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service::imap {

struct Login {
  std::string address;  // imaps://host[:port]; imap://… only to this computer
  std::string user, password;
  int timeout = 20;            // seconds for the whole session
  size_t limit = 1024 * 1024;  // bytes read from the server
};

struct Letter {
  std::string from, subject, date;
};

struct Folder {
  int64_t messages = 0, unseen = 0;
  std::vector<Letter> latest;  // newest unread first
};

enum class Fault { none, refused, unreachable, timeout, too_big, broken, no_folder };

struct Outcome {
  Fault fault = Fault::none;
  Folder folder;
};

// An address the client may connect to.
bool valid_address(const std::string& address);

// Signs in and out: whether the login works.
Fault check(const Login& login);

// The counts of `mailbox` (an encoded name, see quoted_mailbox) and up to `count` newest
// unread letters.
Outcome status(const Login& login, const std::string& mailbox, size_t count);

// A folder name as the user writes it, as an IMAP quoted string in modified UTF-7; nothing
// for a name no folder can have (control characters, broken UTF-8, too long).
std::optional<std::string> quoted_mailbox(const std::string& name);

// A header value with its "=?charset?B|Q?…?=" words decoded, as valid UTF-8 without control
// characters.
std::string decode_words(const std::string& value);

}  // namespace service::imap
