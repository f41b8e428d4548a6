#pragma once
// Test fixtures shared by every test binary.

#include <chrono>
#include <functional>
#include <string>

namespace ql::test {

// A fresh temporary directory, removed with everything in it on destruction.
class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Polls pred every 5 ms until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace ql::test
