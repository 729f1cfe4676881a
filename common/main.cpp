#include "common/main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "common/descriptors.h"
#include "fields/errors.h"

namespace common {
namespace {

// Writes one line on standard error; nothing more can be done when that fails.
void say(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string message(const std::string& name, const std::string& text) {
    if (text.rfind(name + ":", 0) == 0) return text;
    return name + ": " + text;
}

int run_main(const std::string& name, int argc, char** argv,
             const std::function<int(const std::vector<std::string>&)>& body) {
    if (!open_standard_descriptors().ok) {
        say(name + ": cannot open /dev/null in place of a closed standard stream");
        return kFailed;
    }
    int status = kFailed;
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
        status = body(args);
    } catch (const fields::UsageError& e) {
        std::cout.flush();
        say(message(name, e.what()));
        say("Try '" + name + " --help'.");
        return kBadCommand;
    } catch (const fields::Stop& s) {
        std::cout << s.console;
        status = s.status;
    } catch (const fields::Error& e) {
        std::cout.flush();
        say(message(name, e.what()));
        return kFailed;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        say(name + ": out of memory");
        return kFailed;
    } catch (const std::exception& e) {
        std::cout.flush();
        say(name + ": internal error: " + e.what());
        return kFailed;
    } catch (...) {
        std::cout.flush();
        say(name + ": internal error of an unknown kind");
        return kFailed;
    }
    errno = 0;
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int err = errno;
        if (status == kDone || status == kNoFigure) {
            say(name + ": cannot write standard output" + (err ? std::string(": ") + std::strerror(err) : ""));
            return kFailed;
        }
    }
    return status;
}

}  // namespace common
