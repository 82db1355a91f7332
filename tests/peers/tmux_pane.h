// A real terminal for the program: a tmux pane of 80 by 25 on a private server, typed at with
// send-keys and read back with capture-pane.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a shell command; returns what it printed on standard output.
std::string shell_output(const std::string& command);

// Quotes text for the shell.
std::string shell_quote(const std::string& text);

// Polls every 20 ms until ready() holds; false when 10 seconds pass first.
bool poll_until(const std::function<bool()>& ready);

// One character cell as the pane shows it.
struct Cell {
    char ch;
    int fg;  // SGR colour number (34 blue, 32 green, 33 yellow), or 39 for the default
};

class TmuxPane {
   public:
    // Starts command (run by sh) in dir in a new 80 by 25 pane, on a tmux server of its own
    // whose socket in dir is named by name; two panes in one dir need two names.
    TmuxPane(const std::string& dir, const std::string& command, const std::string& name = "tmux");
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Types text and, with enter, the Enter key.
    void type(const std::string& text, bool enter = true);
    // Presses a key by its tmux name, such as C-c.
    void key(const std::string& name);

    // The visible rows as plain text, trailing blanks trimmed; always 25 of them.
    std::vector<std::string> rows();
    // The visible cells with their colours: rows of 80.
    std::vector<std::vector<Cell>> cells();
    // The cursor, zero-based: column, row.
    std::pair<int, int> cursor();

    // Polls the pane every 20 ms until ready() holds; false when 10 seconds pass first.
    bool wait_until(const std::function<bool()>& ready);
    bool wait_for_row(int row, const std::string& text);

   private:
    std::string tmux(const std::string& args);
    std::string socket_;
};
