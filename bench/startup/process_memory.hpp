#pragma once
// Memory of a whole process tree, read from /proc: a program with the
// helper processes it started (a browser engine's web and network processes).

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace velquist::bench {

// Every process whose ancestry reaches `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root);

struct TreeMemory {
    double pss_mib = 0;                     // the sum over the tree
    double dirty_mib = 0;                   // private dirty pages (heaps, buffers), summed over the tree
    std::map<std::string, double> by_name;  // PSS by process name (several of a name add up)
    std::size_t processes = 0;
};

// Proportional set size of each process of the tree, so that pages shared
// between the tree's processes count once in the sum. A library's pages
// also count less while other programs on the machine map it; the private
// dirty pages (heaps, buffers, no library code) do not change with what else
// runs, so they are given beside it.
TreeMemory tree_memory(pid_t root);

}  // namespace velquist::bench
