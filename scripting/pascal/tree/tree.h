// Owner of the nodes of one parsed text. Nodes are kept in one flat list, so freeing a tree
// never recurses, however deep the text nested.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "scripting/pascal/tree/nodes.h"

namespace tarvik::pascal {

class TTree {
  public:
    template <class T>
    T* New(TPos pos) {
        nodes_.push_back(std::make_unique<T>(pos));
        return static_cast<T*>(nodes_.back().get());
    }
    std::size_t NodeCount() const { return nodes_.size(); }

    TProgram* program = nullptr;

  private:
    std::vector<std::unique_ptr<TNode>> nodes_;
};

}  // namespace tarvik::pascal
