// Multicast events, bound callbacks and observable properties.
//
// A `kiv::event` owns clones of the callbacks connected to it. Callbacks added since the last
// firing wait in `pending`; a firing calls them first, then the connected `handlers`, and at its
// end moves the pending ones behind the connected ones. Removal only marks a callback; the next
// compaction releases it.
//
// Invariants:
//  - `handlers` and `pending` are read or changed only while the busy guard is held; handlers are
//    called outside it, so a handler may add or remove callbacks on its own event.
//  - Compaction runs only when no firing of the event is in progress on any thread, so no
//    snapshot ever holds a released callback (nested and concurrent firings stay valid).
//  - Taking the guard gives up after `event_busy_timeout()`; the outcomes of a give-up are:
//    fire calls nothing, add loses the callback, compaction waits for a later firing, remove and
//    clear mark anyway, the destructor leaks the callbacks rather than race another thread.
//  - An event is one byte: the `blocked` flag and a mark that its lists exist. The lists, the
//    guard and the firing records live in a block made by the first `add` (or test hold) and
//    filed under the event's address in a process-wide table, removed from it by the event's
//    destructor. Until then the event has no callback, so firing, removing and clearing read
//    the byte and have nothing else to do. Most events are never connected, and a layer has
//    some 150 of them (a pair per property): a grid makes a layer per photo, and every byte of
//    a layer is fresh memory the kernel clears, tens of thousands of times over.
//  - Both bits change only through atomic operations on that byte, and the mark is raised while
//    the table's lock is held, so a flag raised or lowered never loses a block published at the
//    same moment, nor the reverse. Events are never copied or moved, so an address names one
//    event from its construction to its destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kiv {

// The busy guard's give-up; 15 seconds unless a test shortens it.
std::chrono::milliseconds event_busy_timeout();
void set_event_busy_timeout(std::chrono::milliseconds timeout);

// Base of every bound callback: an object, one of its member operations and zero to two
// arguments fixed when the callback is made. Equality is by kind, object and member, never by
// the bound arguments.
class _funct {
public:
    virtual ~_funct() = default;
    virtual void invoke() = 0;
    virtual bool equals(const _funct& other) const = 0;
    virtual int kind() const = 0;
    virtual _funct* clone() const = 0;

    std::atomic<bool> removed{false};
};

template <typename T>
class funct final : public _funct {
public:
    using member_type = void (T::*)();
    funct(T* obj, member_type m) : object(obj), member(m) {}

    void invoke() override {
        if (object) (object->*member)();
    }
    bool equals(const _funct& other) const override {
        if (other.kind() != kind()) return false;
        auto* o = dynamic_cast<const funct*>(&other);
        return o && o->object == object && o->member == member;
    }
    int kind() const override { return 1; }
    _funct* clone() const override { return new funct(object, member); }

    T* object;
    member_type member;
};

template <typename T, typename A>
class funct_p1 final : public _funct {
public:
    using member_type = void (T::*)(A*);
    funct_p1(T* obj, member_type m, A* a) : object(obj), member(m), first_arg(a) {}

    void invoke() override { (object->*member)(first_arg); }
    bool equals(const _funct& other) const override {
        if (other.kind() != kind()) return false;
        auto* o = dynamic_cast<const funct_p1*>(&other);
        return o && o->object == object && o->member == member;
    }
    int kind() const override { return 2; }
    _funct* clone() const override { return new funct_p1(object, member, first_arg); }

    T* object;
    member_type member;
    A* first_arg;
};

template <typename T, typename A, typename B>
class funct_p2 final : public _funct {
public:
    using member_type = void (T::*)(A*, B*);
    funct_p2(T* obj, member_type m, A* a, B* b)
        : object(obj), member(m), first_arg(a), second_arg(b) {}

    void invoke() override { (object->*member)(first_arg, second_arg); }
    bool equals(const _funct& other) const override {
        if (other.kind() != kind()) return false;
        auto* o = dynamic_cast<const funct_p2*>(&other);
        return o && o->object == object && o->member == member;
    }
    int kind() const override { return 3; }
    _funct* clone() const override { return new funct_p2(object, member, first_arg, second_arg); }

    T* object;
    member_type member;
    A* first_arg;
    B* second_arg;
};

class event {
public:
    event() = default;
    event(const event&) = delete;
    event& operator=(const event&) = delete;
    ~event();

    void fire();
    // Stores a clone; the caller keeps its own (usually temporary) callback.
    void add(const _funct& callback);
    // Marks every stored callback equal to the given one.
    void remove(const _funct& callback);
    // Marks every stored callback (disconnect all).
    void clear();
    // Stored callbacks not marked removed.
    int count();

    // Holds the busy guard as another thread in the middle of a change would; for tests of the
    // give-up.
    std::unique_lock<std::timed_mutex> hold_busy_for_test();

    // While raised, a firing calls nothing (callbacks added meanwhile stay pending). Reads and
    // assigns as a bool; it is the event's one byte, shared with the mark that its lists exist.
    class blocked_flag {
    public:
        blocked_flag() = default;
        blocked_flag(const blocked_flag&) = delete;
        blocked_flag& operator=(const blocked_flag&) = delete;
        blocked_flag& operator=(bool on) {
            if (on)
                bits_.fetch_or(flag_bit, std::memory_order_acq_rel);
            else
                bits_.fetch_and(std::uint8_t(~flag_bit), std::memory_order_acq_rel);
            return *this;
        }
        operator bool() const { return (bits_.load(std::memory_order_acquire) & flag_bit) != 0; }

    private:
        friend class event;
        static constexpr std::uint8_t flag_bit = 1;
        static constexpr std::uint8_t lists_bit = 2;
        std::atomic<std::uint8_t> bits_{0};
    };
    blocked_flag blocked;

private:
    struct list_state;

    // The state, made and filed on first need; never replaced while the event lives.
    list_state* lists();
    // The filed state, or null while nothing was ever added.
    list_state* state() const;
    static bool acquire(std::unique_lock<std::timed_mutex>& lock);
    static void compact_locked(list_state& s);
};

// Observable property: `before_change` fires before and `after_change` after every assignment,
// also when the value does not change.
template <typename V>
struct property {
    void set(const V& v) {
        before_change.fire();
        value = v;
        after_change.fire();
    }
    const V& get() const { return value; }

    event before_change;
    event after_change;
    V value{};
};

struct pbool : property<bool> {
    // Bound as handlers: `reset` as a funct, `follow` as a funct_p1 with another pbool, so that
    // connecting `follow` to another pbool's after_change keeps the two in step.
    void reset() { set(false); }
    void follow(pbool* other) { set(other->value); }
};
using pint = property<int>;
using pfloat = property<float>;
using pdouble = property<double>;
using pstring = property<std::string>;

}  // namespace kiv
