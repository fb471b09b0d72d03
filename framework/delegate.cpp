/*
 * Owns the cloned handler nodes of a delegate, held in a main list and a waiting list. Whether a
 * fire is running decides if a change takes effect at once or is put off.
 */
#include "framework/delegate.h"

namespace kiv {

delegate::~delegate() {
    if (nodes_)
        for (_delegate_funct* n : *nodes_) delete n;
    for (_delegate_funct* n : pending_) delete n;
}

void delegate::connect(const _delegate_funct& node) {
    if (!nodes_) nodes_ = std::make_unique<std::vector<_delegate_funct*>>();
    // Waiting keeps a handler connected by another handler from being called within the same fire.
    if (firing_ > 0)
        pending_.push_back(node.clone());
    else
        nodes_->push_back(node.clone());
}

void delegate::disconnect(const _delegate_funct& node) {
    if (!nodes_) return;
    for (size_t i = 0; i < nodes_->size(); ++i) {
        _delegate_funct* n = (*nodes_)[i];
        if (n->removed || !n->equals(node)) continue;
        if (firing_ > 0) {
            // The node may be the one whose handler is running now, so it is neither freed nor
            // moved; a later outermost walk erases it.
            n->removed = true;
        } else {
            nodes_->erase(nodes_->begin() + static_cast<std::ptrdiff_t>(i));
            delete n;
        }
        return;
    }
    // A node connected during the running fire waits here; it must not stay connected.
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i]->equals(node)) {
            delete pending_[i];
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void delegate::merge_pending() {
    if (!nodes_ || blocked) return;
    // Ownership moves to the main list, so the pointers are cleared from the waiting list without
    // being deleted.
    for (_delegate_funct* n : pending_) nodes_->push_back(n);
    pending_.clear();
}

int delegate::count() const {
    int c = 0;
    if (nodes_)
        for (const _delegate_funct* n : *nodes_)
            if (!n->removed) ++c;
    return c + static_cast<int>(pending_.size());
}

}  // namespace kiv
