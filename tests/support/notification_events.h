// Clicks and closes as the listener reports them.
#pragma once

#include <optional>
#include <string>

#include "rules/notifications_rules.h"

namespace test_support {

// Builds a Clicked event in the field order of NotificationEvent: page id, route and an optional
// tag.
inline sorvanta_notifications::NotificationEvent clicked(std::optional<std::string> page_id,
                                                         std::optional<std::string> route,
                                                         std::optional<std::string> tag = std::nullopt) {
  return {sorvanta_notifications::NotificationEventKind::Clicked, std::move(page_id), std::move(route), std::move(tag)};
}

// Builds a Closed event; a close never carries a tag, so that field is always empty.
inline sorvanta_notifications::NotificationEvent closed(std::optional<std::string> page_id,
                                                        std::optional<std::string> route = std::nullopt) {
  return {sorvanta_notifications::NotificationEventKind::Closed, std::move(page_id), std::move(route), std::nullopt};
}

}  // namespace test_support
