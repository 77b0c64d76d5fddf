#pragma once
// Every line the user sees and every question asked goes through UI.
// Messages are plain texts, never format strings: a per-cent sign in a
// service body is printed as it stands.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/table.hpp"

namespace kestrix::terminal {

class UI {
 public:
  virtual ~UI() = default;

  // Empty line, prompt, ">" marker, blank; one line read and trimmed.
  virtual std::string Ask(const std::string& prompt) = 0;
  // As Ask with echo off; empty text without a prompt when stdin is no terminal.
  virtual std::string AskForPassword(const std::string& prompt) = 0;
  virtual bool Confirm(const std::string& prompt) = 0;
  virtual bool ConfirmWithDefault(bool defaultValue, const std::string& prompt) = 0;
  // "FAILED", "Incorrect Usage.\n", the option set's help, an empty line; quiet abort.
  [[noreturn]] virtual void FailWithUsage(const std::string& optionHelp) = 0;
  // "FAILED", the message, an empty line; trace entry; quiet abort.
  [[noreturn]] virtual void Failed(const std::string& message) = 0;
  [[noreturn]] virtual void FailedOnError(const std::string& error) = 0;
  virtual void Ok() = 0;
  virtual void Prompt(const std::string& message) = 0;
  // The message and a line feed.
  virtual void Say(const std::string& message) = 0;
  // Position from 0 of the chosen item, or -1 for an empty answer.
  virtual int SelectOne(const std::vector<std::string>& choices, const std::string& prompt) = 0;
  virtual std::unique_ptr<kestrix::terminal::Table> Table(const std::vector<std::string>& headers) = 0;
  virtual void Warn(const std::string& message) = 0;
  virtual std::ostream& Writer() = 0;
};

// terminal: out is a terminal, so tables show their cells with Shown.
std::unique_ptr<UI> NewUI(std::istream& in, std::ostream& out, bool terminal = false);

// Created at start by InitStdUI (standard input and output); tests may swap it.
UI& StdUI();
void InitStdUI();
void SetStdUI(std::unique_ptr<UI> ui);

// Throws the quiet abort (exit status 1, nothing more printed).
[[noreturn]] void PanicQuietly();

}  // namespace kestrix::terminal
