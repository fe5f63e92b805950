// Runs a simulation three ways (here, on a second thread at the same time,
// and in a forked process) and expects the same hash from each: the bits
// must not depend on scheduling or on the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

template <class Run>
void expect_same_bits_three_ways(Run run) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    const std::uint64_t h = run();
    const ssize_t n = write(fds[1], &h, sizeof h);
    _exit(n == static_cast<ssize_t>(sizeof h) ? 0 : 1);
  }
  close(fds[1]);
  std::uint64_t second = 0;
  std::thread side([&] { second = run(); });
  const std::uint64_t first = run();
  side.join();
  std::uint64_t other = 0;
  const ssize_t n = read(fds[0], &other, sizeof other);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof other));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, other);
}
