// Desktop notifications through the session bus's notification service.
#pragma once

#include <functional>
#include <string>

namespace shell::notification {

// Hands a notification (title, body, the service's default look) to the
// desktop and returns at once. `failed` runs with the error's text when the
// service refused it or could not be reached; it may be empty. Any thread.
void show(const std::string& title, const std::string& body,
          std::function<void(const std::string& error)> failed = nullptr);

}  // namespace shell::notification
