#include <velmora/log/log_manager.h>
#include <velmora/log/tracing_layer.h>

namespace velmora::log {

void TracingEventVisitor::record_value(std::string_view name, std::string_view value)
{
    std::optional<std::string>* slot = nullptr;
    if (name == "message")
        slot = &message;
    else if (name == "appid")
        slot = &appid;
    else if (name == "path")
        slot = &path;
    else if (name == "target")
        slot = &target;
    else if (name == "log_tag")
        slot = &log_tag;
    else if (name == "namespace")
        slot = &namespace_;
    else if (name == "scope")
        slot = &scope;
    else if (name == "ny_emitted")
        slot = &ny_emitted;
    if (slot)
        *slot = std::string(value);
}

std::optional<LogMessage> record_from_event(structured::Event const& event)
{
    TracingEventVisitor fields;
    for (auto const& field : event.fields())
        fields.record_value(field.name, field.value);
    if (fields.ny_emitted == "true")
        return std::nullopt;

    bool const console = event.target() == CONSOLE_TARGET;

    // A console line belongs to a mini-app's logic only when it comes from its app service;
    // everything else names its source in "log_tag", matched exactly.
    LogTag tag = LogTag::Native;
    if (console)
        tag = fields.scope == "appservice" ? LogTag::NYLogic : LogTag::Native;
    else if (fields.log_tag)
        tag = parse_log_tag(*fields.log_tag).value_or(LogTag::Native);

    // A console event's own target says only "console"; the useful one, if any, is the field.
    std::optional<std::string_view> target;
    if (console || fields.target)
        target = fields.target;
    else
        target = event.target();

    // "namespace" stands in only when "appid" is missing, not when it is blank.
    auto const& appid = fields.appid ? fields.appid : fields.namespace_;

    LogMessage record;
    record.message = fields.message ? std::move(*fields.message) : std::string(event.name());
    record.appid = normalize_optional_string(appid);
    record.path = normalize_optional_string(fields.path);
    record.target = normalize_optional_string(target);
    record.timestamp = unix_time_millis();
    record.tag = tag;
    record.level = event.level();
    return record;
}

void LogTracingLayer::on_event(structured::Event const& event)
{
    auto* manager = LogManager::get();
    if (!manager)
        return;
    if (auto record = record_from_event(event))
        manager->dispatch(std::move(*record));
}

}
