#include "StreamAgePaths.hpp"

namespace streamage {

const Paths& paths() {
    static const Paths all = [] {
        Paths p;
        addNemotronPaths(p);
        return p;
    }();
    return all;
}

}  // namespace streamage
