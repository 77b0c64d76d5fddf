// Ctrl-C caught for a command that tidies up before it ends.
#include "kestrix-cli-sdk/common/interrupt/interrupt.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

namespace interrupt = kestrix::interrupt;
using Clock = std::chrono::steady_clock;

TEST(Interrupt, APauseNeverEndsBeforeItsTime) {
  const interrupt::Catcher catcher;
  for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(30)}) {
    const auto until = Clock::now() + pause;
    EXPECT_TRUE(interrupt::SleepUntil(until));
    EXPECT_GE(Clock::now(), until);
  }
  EXPECT_FALSE(interrupt::Requested());
}

// A SIGINT that comes before the pause begins still ends it: it must not be
// lost between the check and the wait.
TEST(Interrupt, ASigintBeforeThePauseEndsItAtOnce) {
  const interrupt::Catcher catcher;
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(interrupt::Requested());
  EXPECT_FALSE(interrupt::SleepUntil(Clock::now() + std::chrono::hours(1)));
}

TEST(Interrupt, ASigintDuringAPauseEndsIt) {
  const interrupt::Catcher catcher;
  const pthread_t sleeper = pthread_self();
  std::thread sender([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(sleeper, SIGINT);
  });
  // An hour, unless the signal ends it.
  EXPECT_FALSE(interrupt::SleepUntil(Clock::now() + std::chrono::hours(1)));
  sender.join();
}

// Outside a Catcher, SIGINT has its earlier effect again, and a new Catcher
// starts with nothing requested.
TEST(Interrupt, TheEarlierHandlerComesBackAndANewCatcherStartsClean) {
  static volatile std::sig_atomic_t seen = 0;
  struct sigaction mine {
  }, before{};
  mine.sa_handler = [](int) { seen = 1; };
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &mine, &before), 0);
  {
    const interrupt::Catcher catcher;
    std::raise(SIGINT);
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(interrupt::Requested());
  }
  std::raise(SIGINT);
  EXPECT_EQ(seen, 1);
  {
    const interrupt::Catcher catcher;
    EXPECT_FALSE(interrupt::Requested());
    EXPECT_TRUE(interrupt::SleepUntil(Clock::now() + std::chrono::milliseconds(1)));
  }
  ::sigaction(SIGINT, &before, nullptr);
}

}  // namespace
