#pragma once
// What the tests of two networked players share: a free UDP port, the
// numbers a player printed after a given head, and waiting for a line.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run_player.hpp"

namespace player_test {

// A UDP port nobody holds right now, and that the kernel will not hand to
// somebody else's outgoing socket before the player binds it: the port is
// drawn at random from outside the ephemeral range, so only another test's
// draw could take it.
inline int free_udp_port() {
  int low = 32768, high = 60999;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low >> high;
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<int> pick(1024, 65535);
  for (;;) {
    const int port = pick(draw);
    if (port >= low && port <= high) continue;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound) return port;
  }
}

// The numbers after `head` on the lines that start with it.
inline std::vector<double> values_after(const std::string& text, const std::string& head) {
  std::vector<double> out;
  for (std::size_t at = 0; (at = text.find(head, at)) != std::string::npos; at += head.size())
    if (at == 0 || text[at - 1] == '\n') out.push_back(std::strtod(text.c_str() + at + head.size(), nullptr));
  return out;
}

// Waits up to `limit` for `text` in the file.
inline bool wait_for_within(const std::filesystem::path& file, const std::string& text, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (slurp(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits up to three minutes for `text` in the file.
inline bool wait_for(const std::filesystem::path& file, const std::string& text) {
  return wait_for_within(file, text, std::chrono::seconds(180));
}

// Holds running players back as a slow, busy machine would: each period
// of 1/`fps` s they run for half of it and are stopped for the rest. With
// their frame cap at 10, the least a script may set, they run at 10 frames
// a second or fewer (4 to 10 measured, as the machine was more or less
// loaded), each frame simulating several ticks.
class Throttle {
 public:
  Throttle(std::vector<pid_t> pids, double fps) : pids_(std::move(pids)) {
    const auto period = std::chrono::microseconds(static_cast<long>(1e6 / fps));
    thread_ = std::thread([this, period] {
      while (!stop_) {
        for (const pid_t pid : pids_) ::kill(pid, SIGCONT);
        std::this_thread::sleep_for(period / 2);
        if (stop_) break;
        for (const pid_t pid : pids_) ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(period - period / 2);
      }
      for (const pid_t pid : pids_) ::kill(pid, SIGCONT);
    });
  }
  ~Throttle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<pid_t> pids_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace player_test
