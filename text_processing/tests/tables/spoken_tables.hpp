// English written-to-spoken rows, per class: a written sentence and what the grammar (tp_tn_fst
// "en") and the rule driver (tp_tn_normalize_sentence) say for it. The library runs them through
// both; the package's English front end and LuxTTS run them through their own normalizers.
#pragma once

#include <vector>

namespace tp_test {

struct SpokenRow {
  const char* written;
  const char* grammar;  // what the English grammar says
  const char* rules;    // what the rule driver says; nullptr: the same
  // What LuxTTS says, for the classes it reads through the shared reader; nullptr: not asked.
  const char* luxtts = nullptr;
};

struct SpokenClass {
  const char* name;
  std::vector<SpokenRow> rows;
};

inline const std::vector<SpokenClass>& english_spoken_classes() {
  static const std::vector<SpokenClass> classes{
      {"amounts before their currency's word",
       {
           {"The ticket was 12.75 dollars.", "The ticket was twelve dollars seventy five cents.", nullptr,
            "The ticket was twelve dollars seventy five cents."},
           {"She paid 0.05 euros for it.", "She paid five cents for it.", nullptr, "She paid five cents for it."},
           {"That is 3.10 pounds.", "That is three pounds ten pence.", nullptr, "That is three pounds ten pence."},
       }},
      {"numbers named by their shape or label",
       {
           {"Police: 999", "Police: nine nine nine", nullptr, "Police: nine nine nine"},
           {"The Airbus 321 is new.", "The Airbus three twenty one is new.", nullptr,
            "The Airbus three twenty one is new."},
           {"She drove a Ford F-150 home.", "She drove a Ford F one fifty home.", nullptr,
            "She drove a Ford F one fifty home."},
           {"An RTX 4090 costs a lot.", "An RTX forty ninety costs a lot.", nullptr,
            "An RTX forty ninety costs a lot."},
           {"A Boeing 747 landed.", "A Boeing seven forty seven landed.", nullptr,
            "A Boeing seven forty seven landed."},
           {"A Boeing 737-800 took off.", "A Boeing seven thirty seven eight hundred took off.", nullptr,
            "A Boeing seven thirty seven eight hundred took off."},
           {"The A320 flew well.", "The A three twenty flew well.", nullptr, "The A three twenty flew well."},
           {"The 2020-21 season was long.", "The twenty twenty twenty one season was long.", nullptr,
            "The twenty twenty twenty one season was long."},
           {"My GTX 1080 died.", "My GTX ten eighty died.", nullptr, "My GTX ten eighty died."},
           {"Due by 4/15, please.", "Due by april fifteenth, please.", nullptr, "Due by april fifteenth, please."},
           {"Add 2/3 of the milk.", "Add two thirds of the milk.", nullptr, "Add two thirds of the milk."},
           {"Almost 257 people came.", "Almost two hundred fifty seven people came.",
            "Almost two hundred and fifty seven people came."},
       }},
      {"units with the prefixes of their scale",
       {
           {"The battery has 5000 mAh.", "The battery has five thousand milliamp hours.", nullptr,
            "The battery has five thousand milliamp hours."},
           {"The plant makes 1.5 GW.", "The plant makes one point five gigawatts.", nullptr,
            "The plant makes one point five gigawatts."},
           {"The file is 12 kB.", "The file is twelve kilobytes.", nullptr, "The file is twelve kilobytes."},
           {"The chip runs at 3.2 GHz.", "The chip runs at three point two gigahertz.", nullptr,
            "The chip runs at three point two gigahertz."},
           {"It took 2 h 15 min.", "It took two hours fifteen minutes.", nullptr, "It took two hours fifteen minutes."},
           {"He lives at 5 W 42nd St.", "He lives at five W forty second St.",
            "He lives at five West forty second Street."},
       }},
      {"abbreviations safe in their context",
       {
           {"Reach me at Ext. 204 anytime.", "Reach me at extension two zero four anytime.", nullptr,
            "Reach me at extension two zero four anytime."},
           {"Turn onto Cesar Chavez Jr. Ave. and park.", "Turn onto Cesar Chavez junior Avenue and park.",
            "Turn onto Cesar Chavez junior avenue and park.", "Turn onto Cesar Chavez junior Avenue and park."},
           {"Martin Luther King Jr. Blvd. is long.", "Martin Luther King junior Boulevard is long.",
            "Martin Luther King junior boulevard is long.", "Martin Luther King junior Boulevard is long."},
           {"The fire dept. came.", "The fire department came.", nullptr, "The fire department came."},
           {"She taught for 12 yrs. in Ohio.", "She taught for twelve years in Ohio.", nullptr,
            "She taught for twelve years in Ohio."},
           {"Closed Sun. and Mon. afternoons", "Closed Sunday and Monday afternoons", nullptr,
            "Closed Sunday and Monday afternoons"},
           {"Hours: 8 a.m.-6 p.m. weekdays", "Hours: eight AM to six PM weekdays", nullptr,
            "Hours: eight AM to six PM weekdays"},
           {"Open 9am-5pm daily.", "Open nine AM to five PM daily.", nullptr, "Open nine AM to five PM daily."},
           {"Open 8 AM-6 PM weekdays.", "Open eight AM to six PM weekdays.", nullptr,
            "Open eight AM to six PM weekdays."},
           {"He scored 7 in chemistry.", "He scored seven in chemistry.", nullptr, "He scored seven in chemistry."},
           {"The board is 2 in thick.", "The board is two inches thick.", nullptr, "The board is two inches thick."},
           {"He is 4 ft 2 in tall.", "He is four feet two inches tall.", nullptr, "He is four feet two inches tall."},
       }},
  };
  return classes;
}

}  // namespace tp_test
