// Does nothing, but links libstdc++ as pdmdec does: the start-up time that
// any C++ program pays, against which pdmdec's own is measured.
#include <string>

int main(int argc, char**) {
    // Keeps the library a real dependency of the program.
    static std::string unused(static_cast<size_t>(argc), ' ');
    return 0;
}
