// Delegates: multicast notifications whose handlers receive the arguments given to `fire`.
//
// Simpler than `kiv::event`: no cross-thread guard (connects, disconnects and fires of one
// delegate must not overlap on different threads), a node list made at the first connect, and a
// `blocked` flag with which an owner drops notices for a while.
//
// Invariants:
//  - A node connected while a walk runs waits in `pending` and joins `nodes` at the start of the
//    next outermost fire; a node disconnected while a walk runs is only marked.
//  - Only the outermost fire erases marked nodes and merges `pending`, so a fire from inside a
//    handler never invalidates the walk that called it.
#pragma once

#include <memory>
#include <vector>

namespace kiv {

class _delegate_funct {
public:
    virtual ~_delegate_funct() = default;
    virtual bool equals(const _delegate_funct& other) const = 0;
    virtual int kind() const = 0;
    virtual _delegate_funct* clone() const = 0;
    virtual void invoke() {}

    bool removed = false;
};

template <typename A>
class _delegate_funct_p1 : public _delegate_funct {
public:
    virtual void invoke(A& a) = 0;
    using _delegate_funct::invoke;
};

template <typename A, typename B>
class _delegate_funct_p2 : public _delegate_funct {
public:
    virtual void invoke(A& a, B& b) = 0;
    using _delegate_funct::invoke;
};

template <typename T>
class delegate_funct final : public _delegate_funct {
public:
    using member_type = void (T::*)();
    delegate_funct(T* obj, member_type m) : object(obj), member(m) {}

    bool equals(const _delegate_funct& other) const override {
        if (other.kind() != kind()) return false;
        auto* o = dynamic_cast<const delegate_funct*>(&other);
        return o && o->object == object && o->member == member;
    }
    int kind() const override { return 1; }
    _delegate_funct* clone() const override { return new delegate_funct(object, member); }
    void invoke() override {
        if (object) (object->*member)();
    }

    T* object;
    member_type member;
};

template <typename T, typename A>
class delegate_funct_p1 final : public _delegate_funct_p1<A> {
public:
    using member_type = void (T::*)(A&);
    delegate_funct_p1(T* obj, member_type m) : object(obj), member(m) {}

    bool equals(const _delegate_funct& other) const override {
        if (other.kind() != kind()) return false;
        auto* o = dynamic_cast<const delegate_funct_p1*>(&other);
        return o && o->object == object && o->member == member;
    }
    int kind() const override { return 2; }
    _delegate_funct* clone() const override { return new delegate_funct_p1(object, member); }
    void invoke(A& a) override { (object->*member)(a); }
    using _delegate_funct_p1<A>::invoke;

    T* object;
    member_type member;
};

template <typename T, typename A, typename B>
class delegate_funct_p2 final : public _delegate_funct_p2<A, B> {
public:
    using member_type = void (T::*)(A&, B&);
    delegate_funct_p2(T* obj, member_type m) : object(obj), member(m) {}

    bool equals(const _delegate_funct& other) const override {
        if (other.kind() != kind()) return false;
        auto* o = dynamic_cast<const delegate_funct_p2*>(&other);
        return o && o->object == object && o->member == member;
    }
    int kind() const override { return 3; }
    _delegate_funct* clone() const override { return new delegate_funct_p2(object, member); }
    void invoke(A& a, B& b) override { (object->*member)(a, b); }
    using _delegate_funct_p2<A, B>::invoke;

    T* object;
    member_type member;
};

class delegate {
public:
    delegate() = default;
    delegate(const delegate&) = delete;
    delegate& operator=(const delegate&) = delete;
    virtual ~delegate();

    // Stores a clone; the caller keeps its own (usually temporary) node.
    void connect(const _delegate_funct& node);
    // Removes the first live stored node equal to the given one, a pending one included.
    void disconnect(const _delegate_funct& node);
    void fire() {
        walk([](_delegate_funct& n) { n.invoke(); });
    }
    int count() const;

    bool blocked = false;

protected:
    template <typename F>
    void walk(F&& call);
    void merge_pending();

    std::unique_ptr<std::vector<_delegate_funct*>> nodes_;
    std::vector<_delegate_funct*> pending_;
    int firing_ = 0;  // depth of nested fires in progress
};

template <typename F>
void delegate::walk(F&& call) {
    if (!nodes_ || blocked) return;
    if (firing_ == 0) merge_pending();
    ++firing_;
    // Index walk that reads the end again at each step: handlers may connect (to pending) or
    // mark nodes, never shrink the list while a walk runs.
    for (size_t i = 0; i < nodes_->size();) {
        _delegate_funct* n = (*nodes_)[i];
        if (n->removed) {
            if (firing_ == 1) {
                nodes_->erase(nodes_->begin() + static_cast<std::ptrdiff_t>(i));
                delete n;
                continue;
            }
            ++i;
            continue;
        }
        call(*n);
        ++i;
    }
    --firing_;
}

template <typename A>
class delegate_p1 : public delegate {
public:
    void fire(A a) {
        walk([&a](_delegate_funct& n) { static_cast<_delegate_funct_p1<A>&>(n).invoke(a); });
    }
};

template <typename A, typename B>
class delegate_p2 : public delegate {
public:
    void fire(A a, B b) {
        walk([&a, &b](_delegate_funct& n) {
            static_cast<_delegate_funct_p2<A, B>&>(n).invoke(a, b);
        });
    }
};

}  // namespace kiv
