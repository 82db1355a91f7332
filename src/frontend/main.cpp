#include "frontend/console.h"
#include "frontend/file_error.h"
#include "frontend/main_menu.h"
#include "frontend/options.h"
#include "platform/host.h"

// The environment is not used, and of the command line only --version and --help: the
// program works on the fixed files of the current directory.
int main(int argc, char** argv) {
    char argument[kArgumentRoom];
    host_first_argument(argc, argv, argument, sizeof argument);
    Request request = request_of(argument);
    console_init();
    if (request != Request::kMenu) answer_request(request);
    // One run at a time in a directory, and root only as the directory allows: before the
    // first look at a file of the node.
    Failure failure = no_failure();
    report_file_error(host_take_directory(failure), failure);
    run_main_menu();
}
