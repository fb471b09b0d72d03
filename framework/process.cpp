#include "framework/process.h"

#include "framework/thread_request.h"

#include <mutex>
#include <shared_mutex>

namespace kiv {

std::atomic<bool> shutting_down{false};

// Deliberately leaked: static objects in other files (the job dispatcher) disconnect from it
// during static destruction, whose order across files is not defined.
event& quit_event = *new event;

namespace {
std::atomic<hand_off_channel*> channel{nullptr};
// Held shared while a worker posts into the channel and exclusively while the channel is
// replaced, so a channel taken down (at quit, or at the end of a test) never receives a post
// after it is gone. The wait for delivery happens outside it: the ticket keeps what it needs.
std::shared_mutex& channel_lock() {
    static auto* lock = new std::shared_mutex;  // leaked: workers may post during static exit
    return *lock;
}
std::atomic<number_source> processor_number_source{nullptr};
}  // namespace

void on_hand_off(envelope* e) {
    if (!e) return;
    // A `delivered` handler may delete the envelope itself; the destructor clears `alive`.
    bool alive = true;
    e->delivering_ = &alive;
    e->delivered.fire();
    if (!alive) return;
    e->delivering_ = nullptr;
    if (e->auto_delete) delete e;
}

hand_off_channel* current_hand_off() { return channel.load(); }

void set_hand_off(hand_off_channel* c) {
    std::unique_lock<std::shared_mutex> hold(channel_lock());
    channel.store(c);
}

bool hand_off(envelope* e) {
    if (!e || shutting_down) return false;
    std::shared_ptr<hand_off_ticket> ticket;
    {
        std::shared_lock<std::shared_mutex> hold(channel_lock());
        hand_off_channel* c = channel.load();
        if (!c) return false;
        ticket = c->post(e);
    }
    return ticket && ticket->wait();
}

bool hand_over(envelope* e) {
    if (!e) return false;
    if (!shutting_down) {
        std::shared_lock<std::shared_mutex> hold(channel_lock());
        hand_off_channel* c = channel.load();
        if (c && c->post_owned(e)) return true;
    }
    delete e;
    return false;
}

bool post_behind_waiting(envelope* e) {
    if (!e || shutting_down) return false;
    std::shared_lock<std::shared_mutex> hold(channel_lock());
    hand_off_channel* c = channel.load();
    return c && c->post(e) != nullptr;
}

void begin_shutdown() {
    shutting_down = true;
    std::shared_lock<std::shared_mutex> hold(channel_lock());
    if (hand_off_channel* c = channel.load()) c->close();
}

void set_image_processor_number_source(number_source source) { processor_number_source = source; }

double image_processor_number() {
    number_source source = processor_number_source.load();
    return source ? source() : 2.0;
}

}  // namespace kiv
