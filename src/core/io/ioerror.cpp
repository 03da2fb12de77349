/*
 * Builds the GBK messages of failed file operations and throws them, converting each part before
 * they are joined.
 */
#include "io/ioerror.h"

#include "text/codepage.h"

#include <cerrno>
#include <cstring>

namespace morvane {

std::string PathText(const fs::path& p) { return Utf8ToGbk(p.string()); }

std::string IoText(std::string_view what, const fs::path& p, int err) {
    return Gbk(what) + " " + PathText(p) + ": " + Gbk(std::strerror(err));
}

void ThrowIo(std::string_view what, const fs::path& p, int err) { throw EInOutError(IoText(what, p, err), err); }

std::string NotRegularFileText(const fs::path& file) {
    return Gbk("“") + PathText(file) + Gbk("”不是普通文件");
}

// No system call need have failed here, so EINVAL is given as the code.
ENotRegularFile::ENotRegularFile(const fs::path& file) : EInOutError(NotRegularFileText(file), EINVAL) {}

} // namespace morvane
