// Tests of telling a book's language: the PDF's /Lang, and the letters of its text.
#include "common/language.h"

#include <string>

#include <gtest/gtest.h>

namespace language {
namespace {

// Checks language::FromPdf, which turns a PDF /Lang value into a lower-cased, trimmed tag or drops
// it when malformed, and language::Guess, which collects text through Add and names its language
// through Tag.
TEST(FromPdf, WellFormedTagsOnly) {
  struct Case {
    const char* lang;
    const char* want;
  } cases[] = {
      {"ru", "ru"},   {"uk-UA", "uk-UA"}, {" EN-us ", "en-us"}, {"", ""},
      {"x", ""},      {"russian", ""},    {"ru_RU", ""},        {"ru-", ""},
      {"ru--RU", ""}, {"ru RU", ""},      {"\"ru\"", ""},       {"be-tarask", "be-tarask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(FromPdf(c.lang), c.want);
  }
}

TEST(Guess, TellsTheLanguageOfTheText) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"Russian",
       "Первая часть книги рассказывает о том, как набирать текст. Это объяснение выглядит "
       "простым.",
       "ru"},
      {"Ukrainian",
       "Ця книжка розповідає, як набирати тексти українською мовою. Її автори пояснюють, що "
       "кожен розділ має свою назву.",
       "uk"},
      {"Belarusian",
       "Гэтая кніга расказвае, як набіраць тэксты па-беларуску. Яе аўтары тлумачаць, што кожны "
       "раздзел мае сваю назву.",
       "be"},
      {"English", "The first part of the book tells how to typeset text and formulas in it.", "en"},
      {"French", "La première partie du livre explique comment composer le texte et les formules.",
       "fr"},
      {"German", "Der erste Teil des Buches erklärt, wie man die Texte und die Formeln setzt.",
       "de"},
      {"too little to tell", "Ок", ""},
      {"Latin letters of no known language", "Lorem ipsum dolor sit amet consectetur adipiscing",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Guess per case keeps the texts apart. Too little text, or Latin text of no listed
    // language, gives an empty tag.
    Guess g;
    g.Add(c.text);
    EXPECT_EQ(g.Tag(), c.want);
  }
}

}  // namespace
}  // namespace language
