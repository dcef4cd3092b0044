// The message queue of each thread: posted messages, messages sent from
// other threads, the quit request and the thread's timers.
//
// A queue is made when its thread first uses it and goes with the thread;
// a call that was sent to a thread that ends returns 0 to its sender.
// WM_TIMER is not posted: it is made when the queue is read and a timer is
// due, after every posted message, as Windows does.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>

#include "w32/sync.h"
#include "window_internal.h"

namespace w32 {
namespace {

using Clock = std::chrono::steady_clock;

struct Queue;

struct SentCall {
    HWND hwnd;
    UINT message;
    WPARAM w;
    LPARAM l;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    TIMERPROC proc;
    Clock::time_point due;
};

struct Queue {
    DWORD thread = 0;
    std::deque<MSG> posted;
    std::deque<SentCall*> sent;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    std::condition_variable changed;
    bool alive = true;
};

// Never destroyed: threads may still end while the process exits.
std::map<DWORD, std::shared_ptr<Queue>>& g_queues = *new std::map<DWORD, std::shared_ptr<Queue>>;
UINT_PTR g_next_timer_id = 1;

void retire(const std::shared_ptr<Queue>& q);

struct QueueOwner {
    std::shared_ptr<Queue> queue;
    ~QueueOwner() {
        if (queue) retire(queue);
    }
};
thread_local QueueOwner t_owner;

// The calling thread's queue; the lock is held.
const std::shared_ptr<Queue>& own_queue_locked() {
    if (!t_owner.queue) {
        t_owner.queue = std::make_shared<Queue>();
        t_owner.queue->thread = GetCurrentThreadId();
        g_queues[t_owner.queue->thread] = t_owner.queue;
    }
    return t_owner.queue;
}

std::shared_ptr<Queue> queue_of_locked(DWORD thread) {
    auto it = g_queues.find(thread);
    return it == g_queues.end() ? nullptr : it->second;
}

// The queue of the window's thread, of the calling thread for a null
// window; null (with the error set) when the window is gone.
std::shared_ptr<Queue> window_queue_locked(HWND hwnd) {
    if (!hwnd) return own_queue_locked();
    std::shared_ptr<Window> window = find_window_locked(hwnd);
    std::shared_ptr<Queue> q = window ? queue_of_locked(window->thread) : nullptr;
    if (!q) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return q;
}

void retire(const std::shared_ptr<Queue>& q) {
    {
        std::lock_guard lock(window_lock());
        q->alive = false;
        g_queues.erase(q->thread);
        for (SentCall* call : q->sent) {
            call->done = true;
            call->sender->changed.notify_all();
        }
        q->sent.clear();
    }
    forget_windows_of_thread(q->thread);
}

bool in_range(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool window_matches(HWND msg_window, HWND filter) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(intptr_t(-1))) return msg_window == nullptr;
    return msg_window == filter || is_descendant(msg_window, filter);
}

// Runs one call sent from another thread; the lock is held on entry and exit.
void run_sent(std::unique_lock<std::mutex>& lock, Queue& q) {
    SentCall* call = q.sent.front();
    q.sent.pop_front();
    lock.unlock();
    LRESULT result = call_window_proc(call->hwnd, call->message, call->w, call->l);
    lock.lock();
    call->result = result;
    call->done = true;
    call->sender->changed.notify_all();
}

// Takes the next message that passes the filter. Without wait it returns
// false at once when there is none.
bool next_message(MSG* msg, HWND filter, UINT first, UINT last, bool remove, bool wait) {
    std::unique_lock lock(window_lock());
    std::shared_ptr<Queue> q = own_queue_locked();
    for (;;) {
        if (!q->sent.empty()) {
            run_sent(lock, *q);
            continue;
        }
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (!window_matches(it->hwnd, filter) || !in_range(it->message, first, last)) continue;
            *msg = *it;
            if (remove) q->posted.erase(it);
            return true;
        }
        if (q->quit && in_range(WM_QUIT, first, last)) {
            *msg = MSG{nullptr, WM_QUIT, WPARAM(q->quit_code), 0, GetTickCount(), {0, 0}};
            if (remove) q->quit = false;
            return true;
        }
        Clock::time_point now = Clock::now();
        Clock::time_point earliest = Clock::time_point::max();
        for (Timer& t : q->timers) {
            if (!window_matches(t.hwnd, filter) || !in_range(WM_TIMER, first, last)) continue;
            if (t.due <= now) {
                *msg = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), GetTickCount(), {0, 0}};
                if (remove) t.due = now + std::chrono::milliseconds(t.interval);
                return true;
            }
            earliest = std::min(earliest, t.due);
        }
        if (!wait) return false;
        if (earliest == Clock::time_point::max()) q->changed.wait(lock);
        else q->changed.wait_until(lock, earliest);
    }
}

// True when anything is waiting in the calling thread's queue.
bool input_waiting() {
    MSG msg;
    return next_message(&msg, nullptr, 0, 0, false, false);
}

} // namespace

LRESULT call_window_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(window_lock());
        std::shared_ptr<Window> window = find_window_locked(hwnd);
        if (window) proc = window->proc;
    }
    return proc ? proc(hwnd, message, w, l) : 0;
}

void kill_window_timers(HWND hwnd) {
    std::lock_guard lock(window_lock());
    for (auto& [thread, q] : g_queues)
        std::erase_if(q->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

} // namespace w32

using namespace w32;

namespace {
// Adds a message to the queue of the window's thread (of the calling
// thread for a null window, of the given thread for a thread message).
BOOL post(HWND hwnd, DWORD thread, UINT message, WPARAM w, LPARAM l) {
    std::lock_guard lock(window_lock());
    std::shared_ptr<Queue> q;
    if (thread) {
        q = queue_of_locked(thread);
        if (!q) {
            SetLastError(1444);  // ERROR_INVALID_THREAD_ID
            return FALSE;
        }
    } else {
        q = window_queue_locked(hwnd);
        if (!q) return FALSE;
    }
    q->posted.push_back(MSG{hwnd, message, w, l, GetTickCount(), {0, 0}});
    q->changed.notify_all();
    return TRUE;
}
} // namespace

W32_EXPORT BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    return post(hwnd, 0, message, w, l);
}

W32_EXPORT BOOL WINAPI PostThreadMessageA(DWORD thread, UINT message, WPARAM w, LPARAM l) {
    return post(nullptr, thread ? thread : GetCurrentThreadId(), message, w, l);
}

W32_EXPORT LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    std::unique_lock lock(window_lock());
    std::shared_ptr<Window> window = find_window_locked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (window->thread == GetCurrentThreadId()) {
        WNDPROC proc = window->proc;
        lock.unlock();
        return proc ? proc(hwnd, message, w, l) : 0;
    }
    std::shared_ptr<Queue> target = queue_of_locked(window->thread);
    if (!target) return 0;
    std::shared_ptr<Queue> self = own_queue_locked();
    SentCall call{hwnd, message, w, l, 0, false, self};
    target->sent.push_back(&call);
    target->changed.notify_all();
    // While waiting, calls sent to this thread are run, so that two
    // threads sending to each other do not stop.
    while (!call.done) {
        if (!self->sent.empty()) run_sent(lock, *self);
        else self->changed.wait(lock);
    }
    return call.result;
}

W32_EXPORT BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last) {
    if (!msg) return -1;
    next_message(msg, hwnd, first, last, true, true);
    return msg->message != WM_QUIT;
}

W32_EXPORT BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    if (!msg) return FALSE;
    return next_message(msg, hwnd, first, last, (remove & PM_REMOVE) != 0, false);
}

// Key strokes never reach a headless queue, so nothing is translated.
W32_EXPORT BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

W32_EXPORT LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    return call_window_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

W32_EXPORT void WINAPI PostQuitMessage(int exit_code) {
    std::lock_guard lock(window_lock());
    const std::shared_ptr<Queue>& q = own_queue_locked();
    q->quit = true;
    q->quit_code = exit_code;
}

W32_EXPORT BOOL WINAPI WaitMessage(void) {
    MSG msg;
    next_message(&msg, nullptr, 0, 0, false, true);
    return TRUE;
}

W32_EXPORT DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                                  DWORD milliseconds, DWORD wake_mask) {
    // The objects and the queue have no common wait, so both are looked
    // at in short turns.
    Clock::time_point end = milliseconds == INFINITE
                                ? Clock::time_point::max()
                                : Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (wake_mask && input_waiting()) return WAIT_OBJECT_0 + count;
        DWORD slice = 5;
        if (end != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            slice = DWORD(std::clamp<long long>(left, 0, 5));
        }
        DWORD r = count ? WaitForMultipleObjects(count, handles, wait_all, slice)
                        : (Sleep(slice), WAIT_TIMEOUT);
        if (r != WAIT_TIMEOUT) return r;
        if (Clock::now() >= end) return WAIT_TIMEOUT;
    }
}

W32_EXPORT UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
    std::lock_guard lock(window_lock());
    std::shared_ptr<Queue> q = window_queue_locked(hwnd);
    if (!q) return 0;
    // Windows raises intervals below 10 ms to 10 ms.
    UINT interval = std::max<UINT>(milliseconds, 10);
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(interval);
    for (Timer& t : q->timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.interval = interval;
            t.proc = proc;
            t.due = due;
            q->changed.notify_all();
            return hwnd ? id : t.id;
        }
    }
    // A thread timer gets an id of its own.
    if (!hwnd) id = g_next_timer_id++;
    q->timers.push_back(Timer{hwnd, id, interval, proc, due});
    q->changed.notify_all();
    return hwnd ? (id ? id : 1) : id;
}

W32_EXPORT BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard lock(window_lock());
    for (auto& [thread, q] : g_queues) {
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (it == q->timers.end()) continue;
        if (!hwnd && thread != GetCurrentThreadId()) continue;
        q->timers.erase(it);
        return TRUE;
    }
    return FALSE;
}
