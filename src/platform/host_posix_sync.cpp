// Syncing a large file in the background while it is written, on Linux: a thread of its own
// syncs the file again and again while the program goes on writing, so that the disk and the
// program work at the same time, and the sync before the file gets its name finds little left
// to do. Asking the kernel to start the writes is not enough, since a virtual disk may hold
// them in its host's cache until the sync.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"

namespace {

// One process's background sync. A forked child gets a copy of its parent's, whose lock the
// parent's thread may hold and whose thread the child does not have: the child makes one of
// its own, and never touches the copy again.
struct BackgroundSync {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    pid_t owner;                    // the process whose thread it is
    bool running;                   // the thread exists
    int fd;                         // the file being synced, -1 when none
    bool busy;                      // a sync of fd is being done
    bool failed;                    // a sync of fd failed: what was written may not be on the disk
    const BackgroundSync* parents;  // the parent's copy, kept so that it stays reachable
};

BackgroundSync* g_sync = nullptr;  // none until this process's first background sync

#if defined(__linux__)
void* sync_thread(void* arg) {
    BackgroundSync& s = *static_cast<BackgroundSync*>(arg);
    for (;;) {
        pthread_mutex_lock(&s.lock);
        while (!s.busy) pthread_cond_wait(&s.changed, &s.lock);
        int fd = s.fd;
        pthread_mutex_unlock(&s.lock);
        bool ok = g_posix_calls.fsync(fd) == 0;
        pthread_mutex_lock(&s.lock);
        // A failed sync reports its error once, here: the file's own sync may not see it.
        s.failed = s.failed || !ok;
        s.busy = false;
        pthread_cond_broadcast(&s.changed);
        pthread_mutex_unlock(&s.lock);
    }
}

// This process's background sync with its thread running, or nullptr when the thread cannot
// be started.
BackgroundSync* own_sync() {
    if (g_sync == nullptr || g_sync->owner != getpid()) {
        g_sync = new BackgroundSync{PTHREAD_MUTEX_INITIALIZER,
                                    PTHREAD_COND_INITIALIZER,
                                    getpid(),
                                    false,
                                    -1,
                                    false,
                                    false,
                                    g_sync};
    }
    if (g_sync->running) return g_sync;
    // Signals stay with the program's own thread, which restores the terminal.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    g_sync->running = pthread_create(&thread, nullptr, sync_thread, g_sync) == 0;
    if (g_sync->running) pthread_detach(thread);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return g_sync->running ? g_sync : nullptr;
}
#endif

}  // namespace

void host_sync_in_background(int handle) {
#if defined(__linux__)
    int fd = handle_fd(handle);
    if (fd < 0) return;
    BackgroundSync* s = own_sync();
    if (s == nullptr) return;  // then the file's own sync does it all
    pthread_mutex_lock(&s->lock);
    if (s->fd != fd) {
        while (s->busy) pthread_cond_wait(&s->changed, &s->lock);
        s->fd = fd;
        s->failed = false;
    }
    // A sync still being done takes what it takes; the writer's next call starts the next
    // one, which then covers everything written by then.
    if (!s->busy) {
        s->busy = true;
        pthread_cond_broadcast(&s->changed);
    }
    pthread_mutex_unlock(&s->lock);
#else
    (void)handle;
#endif
}

bool end_background_sync(int fd) {
    BackgroundSync* s = g_sync;
    if (s == nullptr || !s->running || s->owner != getpid()) return true;
    pthread_mutex_lock(&s->lock);
    while (s->busy) pthread_cond_wait(&s->changed, &s->lock);
    bool ok = s->fd != fd || !s->failed;
    if (s->fd == fd) s->fd = -1;
    pthread_mutex_unlock(&s->lock);
    return ok;
}
