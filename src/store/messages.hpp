// The person's messages of the file store, each written once.
#pragma once

#include <string_view>

namespace kavelin::messages {

inline constexpr std::string_view kNotSaved = "השמירה לא הצליחה";
inline constexpr std::string_view kDiskFull = "השמירה לא הצליחה. אולי הדיסק מלא?";
inline constexpr std::string_view kNoFolder = "לא הצלחנו ליצור את התיקייה";
inline constexpr std::string_view kBadType = "סוג קובץ לא נתמך";
inline constexpr std::string_view kNotFound = "לא נמצא";
inline constexpr std::string_view kNoRoomFigure = "לא הצלחנו לבדוק כמה מקום פנוי יש בדיסק";

}  // namespace kavelin::messages
