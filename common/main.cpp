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

int report_error(const std::string& name, std::ostream& err) {
    try {
        throw;
    } catch (const fields::UsageError& e) {
        err << message(name, e.what()) << "\nTry '" << name << " --help'.\n";
        err.flush();
        return kBadCommand;
    } catch (const fields::Error& e) {
        err << message(name, e.what()) << '\n';
    } catch (const std::bad_alloc&) {
        err << name << ": out of memory\n";
    } catch (const std::exception& e) {
        err << name << ": internal error: " << e.what() << '\n';
    } catch (...) {
        err << name << ": internal error of an unknown kind\n";
    }
    err.flush();
    return kFailed;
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
    } catch (const fields::Stop& s) {
        std::cout << s.console;
        status = s.status;
    } catch (...) {
        std::cout.flush();
        return report_error(name, std::cerr);
    }
    // Output longer than the stream's buffer is written, and fails, inside
    // the body: the failed write's cause is in errno then. Later calls
    // that succeed leave errno as it is.
    const int earlier = std::cout ? 0 : errno;
    errno = 0;
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int err = errno != 0 ? errno : earlier;
        if (status != kFailed) {
            say(name + ": cannot write standard output" +
                (err ? std::string(": ") + std::strerror(err) : ""));
            return kFailed;
        }
    }
    return status;
}

}  // namespace common
