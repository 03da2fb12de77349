#include "platform/secret.h"

#include "errors.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "platform/paths.h"
#include "text/codepage.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <mutex>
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

[[noreturn]] void ThrowKeyError(const fs::path& p, int err) { ThrowIo("无法创建密钥文件", p, err); }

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

struct KeyRead {
    enum State { Read, Missing, Unreadable } state = Unreadable;
    std::string why; // GBK; for Unreadable
    int err = 0;
};

// Never follows a link and never waits (a FIFO at the path would hang every reader);
// only a regular file of exactly the key's size is a key.
KeyRead ReadKey(const fs::path& file, Key& key) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        // ENOTDIR: a file where a directory of the path should be, so no key either.
        if (err == ENOENT || err == ENOTDIR)
            return {KeyRead::Missing, {}, err};
        return {KeyRead::Unreadable, err == ELOOP ? Gbk("是符号链接") : Gbk(std::strerror(err)), err};
    }
    KeyRead r;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.err = errno;
        r.why = Gbk(std::strerror(r.err));
    } else if (!S_ISREG(st.st_mode)) {
        r.err = EINVAL;
        r.why = Gbk("不是普通文件");
    } else if (st.st_size != static_cast<off_t>(key.bytes.size())) {
        r.err = EINVAL;
        r.why = Gbk("大小为") + std::to_string(st.st_size) + Gbk("字节，应为") + std::to_string(key.bytes.size()) +
                Gbk("字节");
    } else if (!ReadAllFd(fd, key.bytes.data(), key.bytes.size())) {
        r.err = errno ? errno : EIO;
        r.why = Gbk(std::strerror(r.err));
    } else {
        r.state = KeyRead::Read;
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, 0600); // loosened by hand or by a copy: close it again
    }
    ::close(fd);
    return r;
}

// A key that exists is never replaced, even when it cannot be read now: the passwords
// of every workspace of this user depend on it.
[[noreturn]] void ThrowUnreadableKey(const fs::path& file, const KeyRead& r) {
    throw EInOutError(Gbk("无法读取密钥文件 ") + PathText(file) + Gbk("（") + r.why +
                          Gbk("）。其他工作区保存的密码也依赖它，因此不会替换它；请修复或删除该文件后重试"),
                      r.err);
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
    if (KeyRead r = ReadKey(file, key); r.state == KeyRead::Read)
        return;
    else if (r.state == KeyRead::Unreadable)
        ThrowUnreadableKey(file, r);

    MakePrivateDirs(file.parent_path());
    std::string tmpl = (file.parent_path() / ".secret.key.XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        ThrowKeyError(file, errno);
    randombytes_buf(key.bytes.data(), key.bytes.size());
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    if (err == 0)
        err = WriteFully(fd, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmpl.c_str());
        ThrowKeyError(file, err);
    }

    // Put in place only where nothing is: link() refuses to replace, so when another
    // process made a key meanwhile its key is kept and used, and secrets it protected
    // stay readable. A file system without hard links gets a rename that refuses as well.
    int placed = ::link(tmpl.c_str(), file.c_str());
    if (placed != 0 && errno != EEXIST)
        placed = ::renameat2(AT_FDCWD, tmpl.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    err = errno;
    ::unlink(tmpl.c_str());
    if (placed == 0)
        return;
    if (err != EEXIST)
        ThrowKeyError(file, err);
    if (KeyRead r = ReadKey(file, key); r.state != KeyRead::Read)
        ThrowUnreadableKey(file, r);
}

} // namespace

fs::path SecretKeyFile() {
    return UserConfigDir() / "morvane" / "secret.key";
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

std::string UnprotectSecret(std::string_view stored, std::string& problem) {
    problem.clear();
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
        end != b64.data() + b64.size() || len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        problem = Gbk("保存的值已损坏");
        return {};
    }

    Key key;
    const fs::path file = SecretKeyFile();
    {
        std::lock_guard lock(KeyMutex());
        KeyRead r = ReadKey(file, key);
        if (r.state == KeyRead::Missing) {
            problem = Gbk("密钥文件 ") + PathText(file) + Gbk(" 不存在");
            return {};
        }
        if (r.state == KeyRead::Unreadable) {
            problem = Gbk("无法读取密钥文件 ") + PathText(file) + Gbk("（") + r.why + Gbk("）");
            return {};
        }
    }
    std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box.data() + crypto_secretbox_NONCEBYTES,
                                   len - crypto_secretbox_NONCEBYTES, box.data(), key.bytes.data()) != 0) {
        problem = Gbk("无法用密钥文件 ") + PathText(file) + Gbk(" 解开（密钥已更换，或保存的值已损坏）");
        return {};
    }
    return plain;
}

std::string UnprotectSecret(std::string_view stored) {
    std::string ignored;
    return UnprotectSecret(stored, ignored);
}

} // namespace morvane
