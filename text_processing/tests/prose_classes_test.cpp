// The readings that prose and dictation tell apart, class by class: for each, sentences whose words
// must stay as they are, and dictated sentences that must be written. Each class prints how many of
// its sentences pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "itn_driver.hpp"

namespace {

struct ProseClass {
  std::vector<const char*> stays;
  std::vector<std::pair<const char*, const char*>> changes;
};

std::string through_driver(const std::string& s) { return text_processing::normalize_sentence_inner(s, 16, false, false); }

void expect_class(const char* name, const ProseClass& c) {
  std::size_t stays = 0, changes = 0;
  for (const char* s : c.stays) {
    const std::string got = through_driver(s);
    EXPECT_EQ(got, s) << name;
    stays += got == s;
  }
  for (const auto& [spoken, written] : c.changes) {
    const std::string got = through_driver(spoken);
    EXPECT_EQ(got, written) << name << ": " << spoken;
    changes += got == written;
  }
  std::printf("%s: %zu of %zu prose sentences stay, %zu of %zu dictated sentences change\n", name, stays,
              c.stays.size(), changes, c.changes.size());
}

}  // namespace

// A spoken mark becomes the mark only where it is dictated as one: at a clause boundary, not after
// a determiner or a modifier that makes it a noun, not inside a compound.
TEST(ProseClasses, SpokenMarksAreMarksOnlyWhereDictated) {
  expect_class("spoken marks",
               {{
                    "exhaust pipe",
                    "the five year period will begin",
                    "The exhaust pipe was loose.",
                    "A long waiting period applies to every order.",
                    "The trial period ends next week.",
                    "We fixed the water pipe yesterday",
                    "the class period ended early",
                    "He ran the hundred yard dash",
                    "a long period of silence followed",
                    "Every period has its own rules.",
                    "pipe dreams cost nothing",
                    "The plus side is the price.",
                    "It was a slash and burn campaign.",
                    "the exhaust pipe is rusty",
                    "a five minute period of rest",
                    "In the Jurassic Period dinosaurs ruled.",
                    "Use the slash key to split it.",
                    "The drain pipe burst in the night.",
                    "FORTRAN is for pipe stress freaks.",
                    "Hash browns are on the menu.",
                    "These four plus four more begin to represent a meeting.",
                    "We need three plus two more chairs",
                    "the naïve exhaust pipe is rusty",
                    "Students waited for the lunch period to start.",
                },
                {
                    {"I will be there soon period", "I will be there soon."},
                    {"call me tomorrow comma please", "call me tomorrow, please"},
                    {"she said yes exclamation mark", "she said yes!"},
                    {"dear Anna comma", "dear Anna,"},
                    {"the options are colon red and blue", "the options are: red and blue"},
                    {"read it and slash or sign it", "read it and/or sign it"},
                    {"we need a long hyphen term plan", "we need a long-term plan"},
                    {"he left early semicolon she stayed", "he left early; she stayed"},
                    {"wait ellipsis what", "wait... what"},
                    {"the file is input slash output", "the file is input/output"},
                    {"Three plus four equals seven.", "3 + 4 = 7."},
                    {"thanks for the note period", "thanks for the note."},
                    {"is the meeting at noon question mark", "is the meeting at noon?"},
                }});
}

// A title is abbreviated only before a name: never inside a hyphenated compound, never as a verb.
TEST(ProseClasses, TitlesOnlyBeforeANameAndNeverAsAVerb) {
  expect_class("titles",
               {{
                    "patient-doctor",
                    "john misses mary",
                    "The doctor-patient bond matters.",
                    "Maria misses her brother.",
                    "kate misses paris",
                    "The cat misses Tom.",
                    "He never misses Sunday mass.",
                    "She went to Saint-Tropez last summer.",
                    "a doctor-approved diet",
                    "Everyone said the doctor was kind.",
                    "my uncle misses dinner a lot",
                },
                {
                    {"Nobody misses Doctor Jones.", "Nobody misses Dr. Jones."},
                    {"We met Doctor Lee at noon.", "We met Dr. Lee at noon."},
                    {"I wrote to misses Park yesterday.", "I wrote to Mrs. Park yesterday."},
                    {"Ask mister Cole about it.", "Ask Mr. Cole about it."},
                    {"The card was signed by doctor Adams.", "The card was signed by Dr. Adams."},
                    {"Thank you, misses Reed.", "Thank you, Mrs. Reed."},
                    {"Her dog misses Mister Whiskers.", "Her dog misses Mr. Whiskers."},
                }});
}

// Scale words and ordinals are read whole, and a unit is a unit only after a measure.
TEST(ProseClasses, ScaleWordsOrdinalsAndUnitsReadWhole) {
  expect_class("scale words, ordinals and units",
               {{
                    "one millionth of a second",
                    "ten after three",
                    "four feet",
                    "The dog has four feet.",
                    "Mice have four legs, four feet, and one tail.",
                    "We left ten after three.",
                    "Cats land on their four feet.",
                    "twenty after five",
                    "A thousand years went by.",
                    "She stood on her own two feet.",
                    "The concert ended twenty after ten.",
                },
                {
                    {"a hundred thousand", "100,000"},
                    {"one millionth", "1,000,000th"},
                    {"the first quarter of twenty twenty four", "the first quarter of 2024"},
                    {"Now there are ten thousand languages.", "Now there are 10,000 languages."},
                    {"The stadium holds fifty thousand fans.", "The stadium holds 50,000 fans."},
                    {"He was the one millionth visitor.", "He was the 1,000,000th visitor."},
                    {"They sold two hundred thousand copies.", "They sold 200,000 copies."},
                    {"The city has one million two hundred thousand people.", "The city has 1,200,000 people."},
                    {"The wall is six feet tall.", "The wall is 6 ft tall."},
                    {"We found four feet of snow on the roof.", "We found 4 ft of snow on the roof."},
                    {"The boat was about nine feet long.", "The boat was about 9 ft long."},
                    {"Sales rose in the third quarter of twenty twenty three.",
                     "Sales rose in the third quarter of 2023."},
                    {"It weighs two thousand five hundred kilograms.", "It weighs 2,500 kg."},
                    {"The town has two million people.", "The town has 2 million people."},
                    {"The room is twelve feet by ten feet.", "The room is 12 ft by 10 ft."},
                }});
}

// Two numbers join as a year only where a year can stand, and money with cents is one amount.
TEST(ProseClasses, YearsWhereAYearCanStandAndMoneyAsOneAmount) {
  expect_class("years and money",
               {{
                    "twenty thirty dollars",
                    "nineteen twenty dollars",
                    "They paid twenty twenty percent more.",
                    "It was twenty twenty five percent.",
                    "nineteen ninety dollars",
                    "We may one day return.",
                    "They march two by two.",
                },
                {
                    {"one dollar forty one cents", "$1.41"},
                    {"The toll is one dollar twenty five cents.", "The toll is $1.25."},
                    {"It was two dollars forty.", "It was $2.40."},
                    {"I paid one dollar fifty cents", "I paid $1.50"},
                    {"In twenty thirty the plan ends.", "In 2030 the plan ends."},
                    {"in nineteen eighty four we moved", "in 1984 we moved"},
                    {"two thousand people came", "2,000 people came"},
                    {"in two thousand we moved", "in 2000 we moved"},
                    {"The party is on May fifth.", "The party is on May 5."},
                }});
}

// Dotted addresses and telephone numbers spoken in groups, read whole or not at all.
TEST(ProseClasses, AddressesAndPhoneNumbersInGroupsReadWhole) {
  expect_class("addresses and telephone numbers",
               {{
                    "three hundred dot five hundred dot nine hundred dot one",
                    "eight hundred five five five zero one nine",
                    "the server is two fifty six dot one dot one dot one",
                    "we sold eight hundred five five five times",
                },
                {
                    {"one ninety two dot one sixty eight dot one dot one", "192.168.1.1"},
                    {"Connect to ten dot one dot twenty dot two fifty.", "Connect to 10.1.20.250."},
                    {"ping one twenty seven dot zero dot zero dot one", "ping 127.0.0.1"},
                    {"eight hundred five five five zero one nine nine", "800-555-0199"},
                    {"Call one eight hundred five five five one two one two.", "Call 1-800-555-1212."},
                    {"My number is five five five twelve twelve.", "My number is 555-1212."},
                    {"dial four one five five five five twelve thirty four", "dial 415-555-1234"},
                    {"Call two one two five five five nineteen hundred.", "Call 212-555-1900."},
                }});
}

// Clock times where a time phrase shows them, and prices after a word that names one.
TEST(ProseClasses, ClockTimesInATimePhraseAndPricesAfterAMoneyWord) {
  expect_class("clock times and prices",
               {{
                    "the nine thirty train was late",
                    "we have four fifty left",
                    "She counted nine ninety nine of them.",
                },
                {
                    {"it's nine thirty", "it's 09:30"},
                    {"it costs nine ninety nine", "it costs $9.99"},
                    {"It was seven fifteen when she called.", "It was 07:15 when she called."},
                    {"The lamp costs twelve fifty.", "The lamp costs $12.50."},
                    {"I paid four ninety five for it.", "I paid $4.95 for it."},
                    {"It is ten thirty now", "It is 10:30 now"},
                    {"They sold it for nineteen ninety five.", "They sold it for $19.95."},
                    {"the time is six forty", "the time is 06:40"},
                    {"She bought it for nine ninety nine.", "She bought it for $9.99."},
                }});
}

// A number before a street is its house number, and a clock time stands only where a time phrase
// shows one: "at" before a street, or after "live", names a place.
TEST(ProseClasses, HouseNumbersBeforeAStreetAndClockTimesInATimePhrase) {
  expect_class("house numbers",
               {{
                    "I live at four fifty six.",
                    "The two Wall Street banks merged.",
                    "Two Main Street shops closed this year.",
                    "We passed three Oak Street houses on the way.",
                    "He works at two Wall Street firms.",
                    "The store is at the corner of Main Street and Elm Street.",
                    "Take the first left onto Elm Street.",
                    "A four way stop is ahead.",
                    "It's a one way street.",
                    "We took a three lane road to the coast.",
                    "Two roads diverged in a yellow wood.",
                    "She lives on Elm Street with three cats.",
                    "We walked four blocks down Main Street.",
                    "we have two big court cases this week",
                },
                {
                    {"I live at four fifty six Elm Street.", "I live at 456 Elm Street."},
                    {"We live at twelve thirty Oak Avenue.", "We live at 1230 Oak Avenue."},
                    {"Our office is at one twenty three Main Street.", "Our office is at 123 Main Street."},
                    {"She moved to seven forty five Maple Drive last year.", "She moved to 745 Maple Drive last year."},
                    {"The party is at eight ten Sunset Boulevard.", "The party is at 810 Sunset Boulevard."},
                    {"Turn left at nine oh five Pine Road.", "Turn left at 905 Pine Road."},
                    {"Meet me at ten twenty Willow Court on Friday.", "Meet me at 1020 Willow Court on Friday."},
                    {"The address is five sixty two Park Place.", "The address is 562 Park Place."},
                    {"The clinic is at two thousand twelve Lincoln Blvd.", "The clinic is at 2012 Lincoln Blvd."},
                    {"My sister lives at six oh two Birch St. in Denver.", "My sister lives at 602 Birch St. in Denver."},
                    {"Ship it to twenty two fifty Ocean Drive, Miami.", "Ship it to 2250 Ocean Drive, Miami."},
                    {"The studio is at two ten West Forty Second Street.", "The studio is at 210 West 42nd Street."},
                    {"We arrived at ten Downing Street.", "We arrived at 10 Downing Street."},
                    {"Four fifty six Elm Street is for sale.", "456 Elm Street is for sale."},
                    {"we met at four fifty six elm street yesterday", "we met at 456 elm street yesterday"},
                    {"The meeting is at four fifteen.", "The meeting is at 04:15."},
                    {"The meeting is at four fifteen on Main Street.", "The meeting is at 04:15 on Main Street."},
                    {"The game starts at seven thirty Eastern Time.", "The game starts at 07:30 Eastern Time."},
                    {"I will be there at seven thirty, on Maple Drive.", "I will be there at 07:30, on Maple Drive."},
                    {"i got home at four fifty last night way too late", "i got home at 04:50 last night way too late"},
                }});
}

// An e-mail address is read whole or not at all: its name starts after the words that introduce it
// and may hold numbers, and its domain ends it.
TEST(ProseClasses, EmailAddressesReadWhole) {
  expect_class("e-mail addresses",
               {{
                    "Look at the dot on the screen.",
                    "Email me at the office.",
                    "Meet me at noon at the cafe.",
                    "Write to me at your convenience.",
                    "He laughed at me at dinner.",
                    "We met at a dot com startup.",
                    "I'll email you at the end of the day.",
                    "Write to your mother at least once a week.",
                    "Send it to me at home.",
                    "There is a red dot at the center of the map.",
                    "Reply to all at once.",
                },
                {
                    {"Email me at sarah dot jones at outlook dot com.", "Email me at sarah.jones@outlook.com."},
                    {"Write to anna two thousand at gmail dot com.", "Write to anna2000@gmail.com."},
                    {"Send it to mike dot brown eighty seven at yahoo dot com please.",
                     "Send it to mike.brown87@yahoo.com please."},
                    {"My email is tom underscore lee at example dot org.", "My email is tom_lee@example.org."},
                    {"You can reach us at support at acme dot io.", "You can reach us at support@acme.io."},
                    {"Contact j smith at company dot co dot uk for details.", "Contact jsmith@company.co.uk for details."},
                    {"Please email peter at mail dot example dot com today.", "Please email peter@mail.example.com today."},
                    {"Her address is k dot patel ninety nine at school dot edu.", "Her address is k.patel99@school.edu."},
                    {"You can email me at john nineteen eighty four at hotmail dot com.",
                     "You can email me at john1984@hotmail.com."},
                    {"Send it to r two d two at droids dot net.", "Send it to r2d2@droids.net."},
                    {"I emailed anna dot lee at example dot com yesterday.", "I emailed anna.lee@example.com yesterday."},
                    // No address: the domain alone is written, the prose before it stays.
                    {"My brother works at amazon dot com.", "My brother works at amazon.com."},
                    {"I sent it to my friend at google dot com.", "I sent it to my friend at google.com."},
                    {"Send the file to Sarah Jones at outlook dot com.", "Send the file to Sarah Jones at outlook.com."},
                    {"Check out big company dot com.", "Check out big company.com."},
                    {"We sell toys and games at example dot com.", "We sell toys and games at example.com."},
                    {"Details at example dot com.", "Details at example.com."},
                    {"Email bob at bob dot com and alice at alice dot com.", "Email bob@bob.com and alice@alice.com."},
                    {"Sarah dot jones at outlook dot com is my email.", "Sarah.jones@outlook.com is my email."},
                    {"Send the invoice to billing at acme corp dot com.", "Send the invoice to billing@acmecorp.com."},
                }});
}

// Every spoken form of a title is abbreviated before a name, whatever word comes before it, but not
// after a determiner, as a verb or in a compound.
TEST(ProseClasses, TitlesBeforeANameAfterAnyWord) {
  expect_class("titles after any word",
               {{
                    "I miss Paris.",
                    "We will miss Tom at the party.",
                    "Don't miss Jane's show.",
                    "I'll wait for miss Jones.",
                    "Did you miss Mom?",
                    "They tried to doctor the photos.",
                    "The professor said the exam is hard.",
                    "My professor gave me an extension.",
                    "The missus is not home.",
                    "She is a doctor-turned-writer.",
                    "Our professor-led seminar starts soon.",
                    "She introduced me to Miss Taylor.",
                    "Doctor I need help.",
                },
                {
                    {"Missus Jones called this morning.", "Mrs. Jones called this morning."},
                    {"Send this to Doctor Smith.", "Send this to Dr. Smith."},
                    {"I gave the keys to Missus Parker.", "I gave the keys to Mrs. Parker."},
                    {"Please forward it to Mister Allen.", "Please forward it to Mr. Allen."},
                    {"We had lunch with Professor Green.", "We had lunch with Prof. Green."},
                    {"Tell Missus Brown I said hello.", "Tell Mrs. Brown I said hello."},
                    {"Thanks again, Professor Adams.", "Thanks again, Prof. Adams."},
                    {"I need to talk to Doctor Kim about it.", "I need to talk to Dr. Kim about it."},
                    {"Our neighbor Mister Hall fixed the fence.", "Our neighbor Mr. Hall fixed the fence."},
                    {"Hello. Missus Jones is here.", "Hello. Mrs. Jones is here."},
                    {"Please give this to missus Lopez.", "Please give this to Mrs. Lopez."},
                    {"give it to mister brown", "give it to mr. brown"},
                    {"Say hello to Mister and Missus Chen.", "Say hello to Mr. and Mrs. Chen."},
                }});
}

// A telephone number with a country code or a toll-free prefix is written in one style, and no
// group spoken as one number is split by it.
TEST(ProseClasses, TelephoneNumbersWithAPrefixInOneStyle) {
  expect_class("telephone prefixes",
               {{
                    "We sold one eight hundred five five five units.",
                    "We have one eight-hour shift left.",
                    "She gave one five-minute talk.",
                    "Press one for sales and two for support.",
                    "Plus one more thing before I go.",
                    "We need one more and then eight more.",
                },
                {
                    {"The hotline is one eight eight eight five five five zero one nine nine.",
                     "The hotline is 1-888-555-0199."},
                    {"Dial one four one five five five five one two three four for the office.",
                     "Dial 1-415-555-1234 for the office."},
                    {"You can reach them at one eight hundred two two two three three three three.",
                     "You can reach them at 1-800-222-3333."},
                    {"Call one eight seven seven five five five twelve twelve today.", "Call 1-877-555-1212 today."},
                    {"The toll free number is one eight hundred five five five zero one zero zero.",
                     "The toll free number is 1-800-555-0100."},
                    {"Our number is one eight six six five five five nineteen hundred.",
                     "Our number is 1-866-555-1900."},
                    {"Call plus one eight hundred five five five one two one two.", "Call +1 800-555-1212."},
                    {"Call plus one two one two five five five one two three four.", "Call +1 212-555-1234."},
                    {"Call eight hundred five five five one two one two.", "Call 800-555-1212."},
                }});
}

// Two numbers spoken as a pair are a time where a time can stand, a year where a year can stand,
// or words; never a digit string.
TEST(ProseClasses, NumberPairsAreTimesYearsOrWords) {
  expect_class("number pairs",
               {{
                    "We have ten ten-year-olds in the class.",
                    "I bought ten ten-dollar tickets.",
                    "We need twelve twelve-inch boards.",
                    "The score was ten ten at halftime.",
                    "I counted ten ten dollar bills.",
                    "My code is ten ten.",
                    "Flight ten ninety four was delayed.",
                    "It happened in ten seventeen.",
                    "She has ten ten-page essays to grade.",
                    "They sold ten twenty-dollar bills.",
                    "Ten twenty-somethings showed up.",
                },
                {
                    {"The train leaves at ten ten.", "The train leaves at 10:10."},
                    {"It is ten seventeen now.", "It is 10:17 now."},
                    {"Meet me at twelve fifteen.", "Meet me at 12:15."},
                    {"He was born in nineteen ninety four.", "He was born in 1994."},
                    {"They moved here in twenty ten.", "They moved here in 2010."},
                    {"It was twenty twelve when we met.", "It was 2012 when we met."},
                    {"The flight lands at ten forty.", "The flight lands at 10:40."},
                    {"Call me at eleven eleven.", "Call me at 11:11."},
                }});
}
