/*
 * Chooses the CA bundle, keeps the choice and applies it to each curl handle passed in, along with
 * the certificate checks and the encodings. Resolved chooses on first need, under the mutex;
 * SetCaFile only stores a path and marks the choice stale, so that the next call to need it
 * chooses again.
 */
#include "platform/curlsetup.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace morvane {
namespace {

std::mutex g_mutex;
std::string g_setFile;
// A flag of its own, since an empty g_file is a valid choice too: no bundle was found.
bool g_resolved = false;
std::string g_file;

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bundle the client was built to use, when it stands as a file on this system.
std::string SystemBundle() {
    // curl's global set-up has to come before the first handle; call_once keeps it to one run
    // here, however often the bundle is chosen again.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string file;
    if (CURL* c = curl_easy_init()) {
        char* info = nullptr;
        // The text belongs to curl, so it is copied before the handle goes.
        if (curl_easy_getinfo(c, CURLINFO_CAINFO, &info) == CURLE_OK && info)
            file = info;
        curl_easy_cleanup(c);
    }
    return IsRegularFile(file) ? file : std::string();
}

const std::string& Resolved() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_resolved) {
        if (!g_setFile.empty()) {
            g_file = g_setFile;
        } else if (const char* env = std::getenv("MORVANE_CA_FILE"); env && *env) {
            g_file = env;
        } else {
            g_file = SystemBundle();
        }
        g_resolved = true;
    }
    return g_file;
}

} // namespace

bool CheckCaFile(const std::string& file, std::string& error) {
    if (file.empty()) {
        error = "no file named";
        return false;
    }
    // Without blocking: a FIFO in its place must not hold the program up.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = file + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, so that the file judged is the very one just opened.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        error = file + ": not a regular file";
        return false;
    }
    return true;
}

void SetCaFile(std::string file) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_setFile = std::move(file);
    g_resolved = false;
}

std::string CaFile() { return Resolved(); }

void ApplyTrustAndDecoding(CURL* c) {
    const std::string& file = Resolved();
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host connected to.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
}

} // namespace morvane
