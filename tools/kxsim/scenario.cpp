#include "tools/kxsim/scenario.h"

#include <algorithm>

#include "tools/kxsim/command_arguments.h"

namespace kxsim {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) result.emplace_back(text.substr(start, i - start));
    }
    return result;
}

std::vector<std::string_view> parts(std::string_view text) {
    std::vector<std::string_view> result;
    while (true) {
        const std::size_t end = text.find(';');
        result.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::string joined(const std::vector<std::string>& items, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < items.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += items[i];
    }
    return text;
}

}  // namespace

std::optional<Command> parseCommand(std::string_view text) {
    std::vector<std::string> items = words(text);
    if (items.empty()) return std::nullopt;
    Command command;
    command.text = joined(items, 0);
    command.name = items[0];
    command.args.assign(items.begin() + 1, items.end());
    return command;
}

std::vector<Command> parseCommandLine(std::string_view line) {
    std::vector<Command> commands;
    for (std::string_view part : parts(line)) {
        if (auto command = parseCommand(part)) commands.push_back(std::move(*command));
    }
    return commands;
}

std::optional<std::vector<TimedCommand>> parseScript(std::string_view script, std::string& error) {
    std::vector<TimedCommand> timed;
    for (std::string_view part : parts(script)) {
        std::vector<std::string> items = words(part);
        if (items.empty()) continue;
        const auto time = parseNumber(items[0]);
        if (!time || *time < 0) {
            error = "bad time in script part \"" + joined(items, 0) + "\"";
            return std::nullopt;
        }
        auto command = parseCommand(joined(items, 1));
        if (!command) {
            error = "no command in script part \"" + joined(items, 0) + "\"";
            return std::nullopt;
        }
        timed.push_back({*time, std::move(*command)});
    }
    std::stable_sort(timed.begin(), timed.end(),
                     [](const TimedCommand& a, const TimedCommand& b) { return a.time < b.time; });
    return timed;
}

}  // namespace kxsim
