/*
 * Gives tests a private temporary directory, whole-file reads and writes inside it, and a polling
 * wait for conditions that come true later. The directory is made in the constructor and removed
 * in the destructor.
 */
#include "tests/support/TestDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ql::test {

TestDir::TestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qltest-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // mkdtemp() creates the directory with mode 0700; this lets other users list and enter it.
    chmod(path_.c_str(), 0755);
}

TestDir::~TestDir() {
    // With an error code remove_all() reports failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TestDir::file(const std::string& name) const { return path_ + "/" + name; }

void TestDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

std::string TestDir::read(const std::string& name) const { return readFile(file(name)); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check, for a condition that came true during the final sleep; a zero deadline still
    // tests once.
    return pred();
}

}  // namespace ql::test
