/*
 * Drives a tmux server by running one shell command per action and parsing what it prints. The
 * constructor writes a configuration, then starts a detached session; every later call reaches
 * that session through the same socket path, and the destructor kills the server. Nothing read
 * from the pane is cached, so each query is a fresh snapshot, and two queries in a row may see
 * different screens. Callers therefore poll for a state before they compare.
 */
#include "tmux_pane.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    // A command that prints nothing and a pipe that fails to open both give an empty string.
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TmuxPane::TmuxPane(const std::string& dir, const std::string& command, const std::string& name) {
    socket_ = dir + "/." + name + ".sock";
    std::string conf = dir + "/.tmux.conf";
    // No status line, so the pane is the whole 25 rows; the pane stays after the program ends,
    // without a "Pane is dead" line that would scroll the screen.
    std::ofstream(conf) << "set -g status off\n"
                           "set -g remain-on-exit on\n"
                           "set -g remain-on-exit-format \"\"\n";
    // The temporary stream above is already closed here, so tmux reads a complete configuration.
    shell_output("tmux -S " + shell_quote(socket_) + " -f " + shell_quote(conf) +
                 " new-session -d -x 80 -y 25 -c " + shell_quote(dir) + " " + shell_quote(command));
}

TmuxPane::~TmuxPane() {
    tmux("kill-server");
}

std::string TmuxPane::tmux(const std::string& args) {
    return shell_output("tmux -S " + shell_quote(socket_) + " " + args + " 2>/dev/null");
}

void TmuxPane::type(const std::string& text, bool enter) {
    // -l sends the text literally, not as key names, and -- keeps text such as -5 from being read
    // as an option.
    if (!text.empty()) tmux("send-keys -l -- " + shell_quote(text));
    if (enter) tmux("send-keys Enter");
}

void TmuxPane::key(const std::string& name) {
    tmux("send-keys " + shell_quote(name));
}

std::vector<std::string> TmuxPane::rows() {
    std::vector<std::string> lines;
    std::istringstream in(tmux("capture-pane -p"));
    for (std::string line; std::getline(in, line);) {
        // On a blank row the search gives npos, and npos + 1 is 0, so the whole line goes.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    lines.resize(25);
    return lines;
}

// capture-pane -e writes the colours again as SGR sequences where they change; the state
// carries over from row to row.
std::vector<std::vector<Cell>> TmuxPane::cells() {
    std::vector<std::vector<Cell>> grid;
    std::istringstream in(tmux("capture-pane -p -e"));
    int fg = 39;
    for (std::string line; std::getline(in, line);) {
        std::vector<Cell> row;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                size_t end = line.find('m', i);
                std::istringstream params(line.substr(i + 2, end - i - 2));
                for (std::string p; std::getline(params, p, ';');) {
                    int value = p.empty() ? 0 : std::stoi(p);
                    // Other values leave the colour alone: 1;34 ends as 34.
                    if (value == 0 || value == 39) fg = 39;
                    if (value >= 30 && value <= 37) fg = value;
                }
                i = end;
                continue;
            }
            row.push_back(Cell{line[i], fg});
        }
        row.resize(80, Cell{' ', 39});
        grid.push_back(row);
    }
    grid.resize(25, std::vector<Cell>(80, Cell{' ', 39}));
    return grid;
}

std::pair<int, int> TmuxPane::cursor() {
    // Both stay -1 when tmux prints nothing.
    int x = -1, y = -1;
    std::istringstream(tmux("display -p '#{cursor_x} #{cursor_y}'")) >> x >> y;
    return {x, y};
}

bool TmuxPane::wait_until(const std::function<bool()>& ready) {
    return poll_until(ready);
}

bool poll_until(const std::function<bool()>& ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so it runs at least once.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool TmuxPane::wait_for_row(int row, const std::string& text) {
    // The whole trimmed row must match, so text ending in a blank never does.
    return wait_until([&] { return rows()[static_cast<size_t>(row)] == text; });
}
