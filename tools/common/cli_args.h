// What the command-line tools share: whole-text numbers within a range,
// the refusal of bad arguments (a message, then exit status 1) and a main
// that lets nothing escape.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>

namespace tvktools {

// The whole of `text` as a decimal integer in [min, max]: no blanks, no
// trailing characters, no value out of range.
inline bool ParseInteger(const char* text, long long min, long long max, long long* value) {
    if (text == nullptr) return false;
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    if (*digits == '\0') return false;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

// Prints "<tool>: <message>" and the hint to --help; returns exit status 1.
inline int Refuse(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s: try '%s --help'\n", tool, message.c_str(), tool, tool);
    return 1;
}

// Refuses an argument that is none of `options`; "--opt=value" for one of
// them is told to give the value as an argument of its own.
inline int RefuseArgument(const char* tool, const std::string& arg, std::initializer_list<const char*> options) {
    const size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
        const std::string option = arg.substr(0, equals);
        for (const char* known : options) {
            if (option == known) return Refuse(tool, "'" + arg + "' is not taken: use " + option + " VALUE");
        }
    }
    return Refuse(tool, "unknown argument '" + arg + "'");
}

// Reads the value of option argv[*i] into *value; false (after a message)
// when it is the last argument.
inline bool OptionValue(const char* tool, int argc, char** argv, int* i, std::string* value) {
    if (*i + 1 >= argc) {
        Refuse(tool, std::string("option ") + argv[*i] + " needs a value");
        return false;
    }
    *value = argv[++*i];
    return true;
}

inline bool IsHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// run(argc, argv) as a program's main: whatever it throws ends the program
// with a message and exit status 1.
template <typename Run>
int RunMain(const char* tool, Run run, int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: not enough memory\n", tool);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", tool);
    }
    return 1;
}

}  // namespace tvktools
