#pragma once
// The minimal client of the scale benchmark: sends a list of commands on
// one connection with up to `window` of them in flight and reads each reply
// to its end (a multi-line reply to its "." line) without looking further.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scale {

// Connects to 127.0.0.1:port, reads the greeting, runs the commands; false
// when the connection failed or a reply was cut short. bytes: what it received.
bool runPipelined(int port, const std::vector<std::string>& commands, size_t window,
                  uint64_t& bytes);

}  // namespace scale
