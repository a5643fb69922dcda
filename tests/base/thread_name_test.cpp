/*
 * Checks thread names against the kernel's comm files: naming the main thread leaves the process
 * name alone, while another thread takes its new name, cut to fit.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "base/panic.hpp"

namespace lumdra {
namespace {

std::string comm(const std::string& path) {
  std::ifstream in(path);
  std::string name;
  std::getline(in, name);
  return name;
}

// gtest runs the tests on the process's main thread.
TEST(ThreadName, TheMainThreadKeepsTheProcessNameAndOtherThreadsTakeTheirs) {
  // The two ids are equal only on the main thread; elsewhere the checks below would test the wrong
  // case.
  ASSERT_EQ(::gettid(), ::getpid());
  const std::string process = comm("/proc/self/comm");
  set_current_thread_name("main");
  EXPECT_EQ(comm("/proc/self/comm"), process);
  EXPECT_EQ(current_thread_name(), "main");

  std::string worker;
  std::thread([&] {
    set_current_thread_name("lumdra-worker-with-a-long-name");
    // Read inside the worker, since its task entry goes away when the thread ends.
    worker = comm("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
  }).join();
  // Linux keeps 15 bytes of a thread name and a closing NUL.
  EXPECT_EQ(worker, "lumdra-worker-w");
  EXPECT_EQ(comm("/proc/self/comm"), process);
}

}  // namespace
}  // namespace lumdra
