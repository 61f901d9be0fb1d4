// Other X clients for the desktop tests: readers that misbehave, and looks at what owns a
// selection, written with the X client library directly so that they share nothing with ours.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tw::test {

// The process id our owner process put on its window, when the selection's owner is ours.
std::optional<pid_t> ownerMark(const std::string& selection);

// True when some client owns the selection.
bool selectionOwned(const std::string& selection);

// The window that owns the selection, 0 for none.
unsigned long selectionOwner(const std::string& selection);

// Asks for a conversion and closes its connection at once, without waiting for the answer.
void vanishingReader(const std::string& selection, const std::string& target);

// Starts reading a target that comes in increments, takes one piece, then closes its connection.
// True when the owner did answer in increments.
bool abandonedIncrements(const std::string& selection, const std::string& target);

// A process that owns `selection` offering a file (TIMESTAMP 1000), and that, asked for its
// targets the first time, has a second client take the selection (text only, TIMESTAMP 2000) before
// it answers: a look at the selection sees the owner change in the middle. Returns once the
// selection is owned; the caller ends the process.
pid_t handingOverOwner(const std::string& selection);

// True when process `pid` has ended (or was never there); waits up to two seconds for it.
bool processEnds(pid_t pid);

// An X server of the test's own (Xvfb on a free display number), with or without a window
// manager (openbox), for cases that change the display itself. Ended with the object.
class OwnDisplay {
  public:
    explicit OwnDisplay(bool withManager);
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;
    // ":N", empty when the server did not start.
    const std::string& name() const { return name_; }
    // Kills the window manager at once, as a crash would.
    void killManager();

  private:
    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string name_;
};

// A display that takes connections and never answers, as a hung X server does: an X socket of a
// free display number whose connections wait in its backlog.
class SilentDisplay {
  public:
    SilentDisplay();
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;
    // ":N", empty when no free number was found.
    const std::string& name() const { return name_; }

  private:
    int socket_ = -1;
    std::string path_;
    std::string name_;
};

}  // namespace tw::test
