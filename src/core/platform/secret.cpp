#include "platform/secret.h"

#include "data/workspace.h"
#include "errors.h"
#include "text/codepage.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

constexpr std::string_view kPrefix = "enc1:";

void InitSodium() {
    static const int result = sodium_init(); // a magic static: once, thread-safe
    if (result < 0)
        throw EMorvane(Gbk("加密库初始化失败"));
}

// Wiped when it goes, so the key does not linger in freed memory.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

[[noreturn]] void ThrowKeyError(const fs::path& p, int err) {
    throw EInOutError(Gbk("无法创建密钥文件 ") + PathText(p) + ": " + Gbk(std::strerror(err)), err);
}

bool ReadAllFd(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAllFd(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// False when the file is missing or is not a key of the right size.
bool ReadKey(const fs::path& file, Key& key) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size == static_cast<off_t>(key.bytes.size()) && ReadAllFd(fd, key.bytes.data(), key.bytes.size());
    if (ok && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600); // loosened by hand or by a copy: close it again
    ::close(fd);
    return ok;
}

// Creates the missing directories with 0700, as the user's configuration directory is private.
void MakePrivateDirs(const fs::path& dir) {
    fs::path built;
    for (const fs::path& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) {
            ::chmod(built.c_str(), 0700); // the umask may have taken bits the owner needs
        } else if (errno != EEXIST) {
            ThrowKeyError(dir, errno);
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        ThrowKeyError(dir, errno);
    if (!S_ISDIR(st.st_mode))
        ThrowKeyError(dir, ENOTDIR);
}

std::mutex& KeyMutex() {
    static std::mutex m;
    return m;
}

void LoadOrCreateKey(Key& key) {
    std::lock_guard lock(KeyMutex());
    const fs::path file = SecretKeyFile();
    if (ReadKey(file, key))
        return;

    MakePrivateDirs(file.parent_path());
    std::string tmpl = (file.parent_path() / ".secret.key.XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        ThrowKeyError(file, errno);
    randombytes_buf(key.bytes.data(), key.bytes.size());
    bool written = ::fchmod(fd, 0600) == 0 && WriteAllFd(fd, key.bytes.data(), key.bytes.size()) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        ::unlink(tmpl.c_str());
        ThrowKeyError(file, err);
    }

    // link() refuses to replace, so when another process made a key meanwhile its key
    // is kept and used, and secrets it protected stay readable.
    if (::link(tmpl.c_str(), file.c_str()) == 0) {
        ::unlink(tmpl.c_str());
        return;
    }
    if (errno == EEXIST && ReadKey(file, key)) {
        ::unlink(tmpl.c_str());
        return;
    }
    // A damaged key file (nothing it protected can be opened anyway), or a file system
    // without hard links.
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        err = errno;
        ::unlink(tmpl.c_str());
        ThrowKeyError(file, err);
    }
}

fs::path HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace

fs::path SecretKeyFile() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else
        base = HomeDir() / ".config";
    return base / "morvane" / "secret.key";
}

bool IsProtectedSecret(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

std::string ProtectSecret(std::string_view plain) {
    if (plain.empty())
        return {};
    InitSodium();
    Key key;
    LoadOrCreateKey(key);

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), box.data(), key.bytes.data());

    std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(kPrefix) + b64;
}

std::string UnprotectSecret(std::string_view stored) {
    if (!IsProtectedSecret(stored))
        return std::string(stored);
    InitSodium();
    std::string_view b64 = stored.substr(kPrefix.size());
    if (b64.empty())
        return {};

    std::vector<unsigned char> box(b64.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size())
        return {};
    if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {};

    Key key;
    {
        std::lock_guard lock(KeyMutex());
        if (!ReadKey(SecretKeyFile(), key))
            return {};
    }
    std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box.data() + crypto_secretbox_NONCEBYTES,
                                   len - crypto_secretbox_NONCEBYTES, box.data(), key.bytes.data()) != 0)
        return {};
    return plain;
}

} // namespace morvane
