#pragma once
// The stand-in docker script first on PATH, and what it recorded: the words
// of each run, the DOCKER_* variables it saw and what it read.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"

namespace e2e {

struct DockerCall {
  std::vector<std::string> words;
  std::map<std::string, std::string> env;
  std::string input;
};

class FakeDocker {
 public:
  // Lays out <home>/fake-bin/docker; the log lives beside it.
  explicit FakeDocker(const TempHome& home) : bin_(home.path() / "fake-bin"), log_(home.path() / "docker.log") {
    fs::create_directories(bin_);
    fs::create_symlink(FAKE_DOCKER_SCRIPT, bin_ / "docker");
  }

  // The variables that put it first on PATH; extra holds FAKE_DOCKER_* answers.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    extra["PATH"] = bin_.string() + ":/usr/bin:/bin";
    extra["FAKE_DOCKER_LOG"] = log_.string();
    return extra;
  }

  std::vector<DockerCall> calls() const {
    std::vector<DockerCall> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "run") {
        out.emplace_back();
      } else if (line.rfind("arg ", 0) == 0) {
        out.back().words.push_back(line.substr(4));
      } else if (line.rfind("env ", 0) == 0) {
        auto eq = line.find('=');
        out.back().env[line.substr(4, eq - 4)] = line.substr(eq + 1);
      } else if (line.rfind("stdin ", 0) == 0) {
        out.back().input = line.substr(6);
      }
    }
    return out;
  }

 private:
  fs::path bin_;
  fs::path log_;
};

}  // namespace e2e
