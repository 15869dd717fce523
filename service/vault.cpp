/*
 * Seals users' data with two layers of keys: values are sealed with a random key made for the
 * account, and that key is stored in the account_keys table sealed with the service's key. seal()
 * makes the account's key on first use, while open() just looks it up. box() and unbox() do the
 * work on both layers and share one layout: nonce, then authentication tag and ciphertext.
 * load_key() reads the service's key from its file or creates the file, and settles the race
 * between two processes that start together.
 */
#include "service/vault.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "service/service.h"

namespace service::vault {

namespace {

// Takes a new random nonce each time: one key seals many values, and repeating a nonce under it
// would expose them. The result is 24 + 16 bytes longer than the text, so 5 bytes become 45.
std::string box(const std::string& key, const std::string& plain) {
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
  return out;
}

std::optional<std::string> unbox(const std::string& key, const std::string& sealed) {
  // Without this check the size computed below would wrap around for input shorter than nonce and
  // tag.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  size_t n = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string out(n - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + crypto_secretbox_NONCEBYTES, n,
                                 nonce, reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return std::nullopt;
  return out;
}

// A service started without a key file (tests of the core) seals with a key of this process.
const std::string& service_key(Service& s) {
  static const std::string fallback = [] {
    std::string k(key_bytes, '\0');
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  // libsodium reads key_bytes bytes from the pointer without knowing the string's length, so a key
  // of another size is not passed on.
  return s.data_key.size() == key_bytes ? s.data_key : fallback;
}

std::optional<std::string> account_key(Service& s, int64_t account, bool make) {
  {
    // Done with before the statement may run again below.
    auto q = s.db->query("SELECT sealed FROM account_keys WHERE account = ?").with(account);
    if (q.row()) return unbox(service_key(s), q.text(0));
    // A failed read is no proof that the key is missing, so a new one is made only after a query
    // that ran and found no row.
    if (q.failed() || !make) return std::nullopt;
  }
  std::string key(key_bytes, '\0');
  randombytes_buf(key.data(), key.size());
  if (!s.db->query("INSERT INTO account_keys(account, sealed) VALUES(?, ?) ON CONFLICT(account) DO NOTHING")
           .bind(account)
           .blob(box(service_key(s), key))
           .run())
    return std::nullopt;
  // Another process made the key first: that one seals.
  if (s.db->changes() == 0) return account_key(s, account, false);
  return key;
}

}  // namespace

namespace {

platform::Result<std::string> read_or_make_key(const std::string& path, bool& raced) {
  std::ifstream in(path);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    std::string hex = text.str();
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
    std::string key(key_bytes, '\0');
    size_t n = 0;
    if (hex.size() != key_bytes * 2 ||
        sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(), hex.size(), nullptr, &n,
                       nullptr) != 0 ||
        n != key_bytes)
      return platform::Failure{"ключ данных " + path + " повреждён: нужны 64 шестнадцатеричные цифры"};
    return key;
  }
  std::string key(key_bytes, '\0');
  randombytes_buf(key.data(), key.size());
  // sodium_bin2hex also writes a terminating zero, hence 65 characters, cut to 64 afterwards.
  std::string hex(key_bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  hex.resize(key_bytes * 2);
  hex += "\n";
  // Written whole beside it, then linked in: never replaced (a key lost with data still
  // sealed by it would lose those data), and never seen half-written by another process.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return platform::Failure{"не удалось создать ключ данных " + path};
  bool written = ::write(fd, hex.data(), hex.size()) == ssize_t(hex.size());
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
  // errno speaks of link() only if that call was reached, hence the test of written; unlink()
  // comes later because it may change errno.
  raced = written && !linked && errno == EEXIST;
  ::unlink(temporary.c_str());
  if (!linked) {
    return platform::Failure{"не удалось записать ключ данных " + path};
  }
  return key;
}

}  // namespace

platform::Result<std::string> load_key(const std::string& path) {
  bool raced = false;
  auto key = read_or_make_key(path, raced);
  // Two processes starting at once: the one that lost the race reads the other's key.
  if (raced) key = read_or_make_key(path, raced);
  return key;
}

std::optional<std::string> seal(Service& s, int64_t account, const std::string& plain) {
  auto key = account_key(s, account, true);
  if (!key) return std::nullopt;
  return box(*key, plain);
}

std::optional<std::string> open(Service& s, int64_t account, const std::string& sealed) {
  // Reading makes no key: one made here could not open anything sealed earlier.
  auto key = account_key(s, account, false);
  if (!key) return std::nullopt;
  return unbox(*key, sealed);
}

}  // namespace service::vault
