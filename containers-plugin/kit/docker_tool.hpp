#pragma once
// Every use of the local docker tool goes through DockerTool: the words after
// "docker", the environment edits, what its standard input is, where its
// output goes, and how it ended. Commands never start docker any other way,
// so a test can hand in RecordingDockerTool and look at what was asked.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vc {

struct DockerRun {
  std::vector<std::string> words;             // after "docker"
  std::vector<std::string> unsetEnv;          // removed from what the tool inherits
  std::map<std::string, std::string> setEnv;  // added or replaced

  enum class Input {
    Shared,  // this process's standard input (interactive pass-through)
    None,    // nothing to read (/dev/null)
    Text,    // `inputText`, then end of input (a password never goes into the words)
  };
  Input input = Input::None;
  std::string inputText;

  enum class Output {
    ToStdout,  // its standard output and standard error both to ours
    Discard,
    Collect,  // standard output and standard error together, into DockerResult::output
  };
  Output output = Output::Discard;
};

struct DockerResult {
  bool started = false;  // false: the tool could not be run at all
  int status = -1;       // exit status when it ended normally, else -1
  std::string output;    // Output::Collect only
  std::string error;     // "" on status 0; "exit status N", "signal: killed", or why it did not start

  bool ok() const { return started && status == 0; }
};

class DockerTool {
 public:
  virtual ~DockerTool() = default;
  // Runs the tool to its end; never throws for the tool's own failures.
  virtual DockerResult Run(const DockerRun& run) = 0;
};

// The docker program found on PATH (or `program`), started without a shell.
std::unique_ptr<DockerTool> NewProcessDockerTool(std::string program = "docker");

// For tests: records every run and answers from a queue of scripted results
// (status 0 with no output once the queue is empty).
class RecordingDockerTool : public DockerTool {
 public:
  std::vector<DockerRun> runs;
  std::deque<DockerResult> answers;

  DockerResult Run(const DockerRun& run) override {
    runs.push_back(run);
    if (answers.empty()) return {true, 0, "", ""};
    DockerResult r = std::move(answers.front());
    answers.pop_front();
    return r;
  }
};

}  // namespace vc
