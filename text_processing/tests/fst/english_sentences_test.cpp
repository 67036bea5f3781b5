// English sentences as they are written in news, receipts, schedules, addresses, recipes and sports
// results, and what a careful reader says for them.
#include "Sentences.hpp"

TEST(EnglishSentences, ReadAsACarefulReaderWould) {
  tp_test::expect_spoken("en", {
      // news
      {"The company raised $2.5 million in its first round.",
       "The company raised two point five million dollars in its first round."},
      {"Shares fell 3.5% on Monday.", "Shares fell three point five percent on Monday."},
      {"The debt stood at $1,000,000,000,000 last year.", "The debt stood at one trillion dollars last year."},
      {"Apollo 11 landed on the Moon in 1969.", "Apollo eleven landed on the Moon in nineteen sixty nine."},
      {"The band was formed in 2004 and split up in 2011.",
       "The band was formed in two thousand four and split up in twenty eleven."},
      {"Music of the 1990s is back.", "Music of the nineteen nineties is back."},
      {"She grew up in the 80s.", "She grew up in the eighties."},
      {"The law has been in force since 1998.", "The law has been in force since nineteen ninety eight."},
      {"He served from 1995 to 1999.", "He served from nineteen ninety five to nineteen ninety nine."},
      {"About 1500 people attended.", "About one thousand five hundred people attended."},
      {"The account was $5 overdrawn, a balance of -$5.", "The account was five dollars overdrawn, a balance of minus five dollars."},
      {"Temperatures dropped to -12 degrees.", "Temperatures dropped to minus twelve degrees."},
      {"It was the 21st day of the strike.", "It was the twenty first day of the strike."},
      {"The report is dated 2024-03-15.", "The report is dated march fifteenth twenty twenty four."},
      {"The deadline is 25/12/2023.", "The deadline is the twenty fifth of december twenty twenty three."},
      {"The ceremony is on 5 January 2024.", "The ceremony is on the fifth of january twenty twenty four."},
      {"It happened on Jan 5, 2024, at dawn.", "It happened on january fifth, twenty twenty four, at dawn."},
      {"Rome was founded in 753 BC.", "Rome was founded in seven hundred fifty three BC."},
      // receipts and prices
      {"Total: $45.99", "Total: forty five dollars ninety nine cents"},
      {"Coffee $3.50, muffin $2.25.", "Coffee three dollars fifty cents, muffin two dollars twenty five cents."},
      {"A stamp costs 68\u00A2.", "A stamp costs sixty eight cents."},
      {"The fare is \u00A32.80.", "The fare is two pounds eighty pence."},
      {"Tickets start at \u20AC20.", "Tickets start at twenty euros."},
      {"Save $10 today.", "Save ten dollars today."},
      // schedules
      {"The train leaves at 17:00.", "The train leaves at seventeen hundred."},
      {"Doors open at 7:30 pm.", "Doors open at seven thirty PM."},
      {"The shop opens at 9am.", "The shop opens at nine AM."},
      {"Meet me at 10:05.", "Meet me at ten oh five."},
      {"The meeting runs 2-4 hours.", "The meeting runs two to four hours."},
      {"The clock showed 25:00.", "The clock showed 25:00."},
      // addresses and phone numbers
      {"Call 555-123-4567 for details.", "Call five five five one two three four five six seven for details."},
      {"Our number is (555) 123-4567.", "Our number is five five five one two three four five six seven."},
      {"Dial +1 555 123 4567 from abroad.", "Dial plus one five five five one two three four five six seven from abroad."},
      {"Call 1-800-555-1234 toll free.", "Call one eight hundred five five five one two three four toll free."},
      {"In an emergency, call 911.", "In an emergency, call nine one one."},
      // recipes
      {"Add 1/2 cup of sugar.", "Add one half cup of sugar."},
      {"Use 3/4 cup of flour and 1 1/2 teaspoons of salt.",
       "Use three quarters cup of flour and one and a half teaspoons of salt."},
      {"Bake at 180 \u00B0C for 25 min.", "Bake at one hundred eighty degrees celsius for twenty five minutes."},
      {"You need 500 g of butter and 2 kg of apples.", "You need five hundred grams of butter and two kilograms of apples."},
      {"Simmer for 10-15 minutes.", "Simmer for ten to fifteen minutes."},
      {"Add \u00BD teaspoon of vanilla.", "Add one half teaspoon of vanilla."},
      // sports
      {"United won 3-1 on Saturday.", "United won three to one on Saturday."},
      {"The final score was 2:1.", "The final score was two to one."},
      {"She finished 2nd in the 100 m.", "She finished second in the one hundred meters."},
      {"A crowd of 45,000 watched.", "A crowd of forty five thousand watched."},
      {"He ran 5 km in 21 minutes.", "He ran five kilometers in twenty one minutes."},
  });
}

// Sentences of everyday writing whose numbers are read by their shape: telephone numbers, the
// emergency numbers where a call is meant, models, flights and two-year seasons.
TEST(EnglishSentences, TelephoneNumbersModelsAndSeasonsByTheirShape) {
  tp_test::expect_spoken("en", {
      {"Please call us at 212 555 0147.", "Please call us at two one two five five five zero one four seven."},
      {"Her number is 555 0123.", "Her number is five five five zero one two three."},
      {"For orders, dial 1 888 555 0100.", "For orders, dial one eight hundred eighty eight five five five zero one zero zero."},
      {"Ring me on 07911 123456.", "Ring me on zero seven nine one one one two three four five six."},
      {"Our London office is on +44 20 7123 4567.", "Our London office is on plus four four two zero seven one two three four five six seven."},
      {"Call 999 if there is a fire.", "Call nine nine nine if there is a fire."},
      {"She dialed 911 from the car.", "She dialed nine one one from the car."},
      {"The 911 dispatcher stayed on the line.", "The nine one one dispatcher stayed on the line."},
      {"In Europe, dial 112.", "In Europe, dial one one two."},
      {"The airline bought ten Boeing 777-300 jets.", "The airline bought ten Boeing seven seventy seven three hundred jets."},
      {"We flew on an Airbus A380.", "We flew on an Airbus A three eighty."},
      {"Flight DL 405 to Atlanta is boarding.", "Flight DL four oh five to Atlanta is boarding."},
      {"Flight AA100 was cancelled.", "Flight AA one hundred was cancelled."},
      {"She had her best year in the 2018-19 season.", "She had her best year in the twenty eighteen nineteen season."},
      {"The coffee was $1.00 and the cake £2.00.", "The coffee was one dollar and the cake two pounds."},
  });
}
