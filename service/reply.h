#pragma once
// An answer of the service: an HTTP status and a JSON object, failures as
// {"error": "<Russian sentence>"} with a 4xx or 5xx status.
#include <nlohmann/json.hpp>
#include <string>

namespace service {

using json = nlohmann::json;

struct Reply {
  int status = 200;
  json body = json::object();
  bool failed() const { return status >= 400; }
};

inline Reply ok(json body = json::object()) { return {200, std::move(body)}; }
inline Reply fail(int status, std::string message) { return {status, json{{"error", std::move(message)}}}; }

// Messages used in more than one place.
namespace says {
inline constexpr const char* sign_in = "Войди в аккаунт";
inline constexpr const char* not_saved = "Не удалось сохранить. Попробуй ещё раз.";
inline constexpr const char* bad_json = "Запрос не прочитан: нужен объект JSON";
inline constexpr const char* too_big = "Запрос слишком большой";
inline constexpr const char* unknown_action = "Неизвестное действие";
inline constexpr const char* not_yet = "Эта функция пока недоступна на этом сервере";
inline constexpr const char* account_changed = "Аккаунт изменился. Обнови страницу.";
inline constexpr const char* foreign_site = "Запрос с чужого сайта отклонён";
inline constexpr const char* no_models = "ИИ пока недоступен на этом сервере";
inline constexpr const char* busy = "Сервис сейчас занят большими запросами. Попробуй ещё раз через минуту.";
inline constexpr const char* too_many_signins = "Слишком много попыток входа. Подожди немного и попробуй снова.";
inline constexpr const char* too_many_signups = "Слишком много регистраций с этого адреса. Попробуй позже.";
}  // namespace says

}  // namespace service
