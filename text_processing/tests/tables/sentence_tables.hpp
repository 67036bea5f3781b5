// The sentence tables of the spoken-to-written driver: dictated sentences with the text a careful
// writer types for them, and prose that must come out as it went in. The library runs them through
// its driver; the package's bridge runs them through its masking of ambiguous words too.
#pragma once

#include <utility>
#include <vector>

namespace tp_test {

using Rows = std::vector<std::pair<const char*, const char*>>;  // spoken, written

// Sentences whose words must stay as they are, and dictated sentences that must be written.
struct ProseClass {
  const char* name;
  std::vector<const char*> stays;
  Rows changes;
};

// A spoken mark becomes the mark only where it is dictated as one: at a clause boundary, not after
// a determiner or a modifier that makes it a noun, not inside a compound.
inline const ProseClass kSpokenMarks{
    "spoken marks",
    {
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
    }};

// A title is abbreviated only before a name: never inside a hyphenated compound, never as a verb.
inline const ProseClass kTitles{
    "titles",
    {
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
    }};

// Scale words and ordinals are read whole, and a unit is a unit only after a measure.
inline const ProseClass kScaleWordsOrdinalsAndUnits{
    "scale words, ordinals and units",
    {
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
        {"a hundred thousand", "100000"},
        {"one millionth", "1000000th"},
        {"the first quarter of twenty twenty four", "the first quarter of 2024"},
        {"Now there are ten thousand languages.", "Now there are 10000 languages."},
        {"The stadium holds fifty thousand fans.", "The stadium holds 50000 fans."},
        {"He was the one millionth visitor.", "He was the 1000000th visitor."},
        {"They sold two hundred thousand copies.", "They sold 200000 copies."},
        {"The city has one million two hundred thousand people.", "The city has 1200000 people."},
        {"The wall is six feet tall.", "The wall is 6 ft tall."},
        {"We found four feet of snow on the roof.", "We found 4 ft of snow on the roof."},
        {"The boat was about nine feet long.", "The boat was about 9 ft long."},
        {"Sales rose in the third quarter of twenty twenty three.",
         "Sales rose in the third quarter of 2023."},
        {"It weighs two thousand five hundred kilograms.", "It weighs 2500 kg."},
        {"The town has two million people.", "The town has 2 million people."},
        {"The room is twelve feet by ten feet.", "The room is 12 ft by 10 ft."},
    }};

// Two numbers join as a year only where a year can stand, and money with cents is one amount.
inline const ProseClass kYearsAndMoney{
    "years and money",
    {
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
        {"two thousand people came", "2000 people came"},
        {"in two thousand we moved", "in 2000 we moved"},
        {"The party is on May fifth.", "The party is on May 5."},
    }};

// Dotted addresses and telephone numbers spoken in groups, read whole or not at all.
inline const ProseClass kAddressesAndTelephoneNumbers{
    "addresses and telephone numbers",
    {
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
    }};

// Clock times where a time phrase shows them, and prices after a word that names one.
inline const ProseClass kClockTimesAndPrices{
    "clock times and prices",
    {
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
    }};

// A number before a street is its house number, and a clock time stands only where a time phrase
// shows one: "at" before a street, or after "live", names a place.
inline const ProseClass kHouseNumbers{
    "house numbers",
    {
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
    }};

// An e-mail address is read whole or not at all: its name starts after the words that introduce it
// and may hold numbers, and its domain ends it.
inline const ProseClass kEMailAddresses{
    "e-mail addresses",
    {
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
    }};

// Every spoken form of a title is abbreviated before a name, whatever word comes before it, but not
// after a determiner, as a verb or in a compound.
inline const ProseClass kTitlesAfterAnyWord{
    "titles after any word",
    {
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
        // No table lists a shorter form of "professor": it is written as spoken.
        "We had lunch with Professor Green.",
        "Thanks again, Professor Adams.",
    },
    {
        {"Missus Jones called this morning.", "Mrs. Jones called this morning."},
        {"Send this to Doctor Smith.", "Send this to Dr. Smith."},
        {"I gave the keys to Missus Parker.", "I gave the keys to Mrs. Parker."},
        {"Please forward it to Mister Allen.", "Please forward it to Mr. Allen."},
        {"Tell Missus Brown I said hello.", "Tell Mrs. Brown I said hello."},
        {"I need to talk to Doctor Kim about it.", "I need to talk to Dr. Kim about it."},
        {"Our neighbor Mister Hall fixed the fence.", "Our neighbor Mr. Hall fixed the fence."},
        {"Hello. Missus Jones is here.", "Hello. Mrs. Jones is here."},
        {"Please give this to missus Lopez.", "Please give this to Mrs. Lopez."},
        {"give it to mister brown", "give it to mr. brown"},
        {"Say hello to Mister and Missus Chen.", "Say hello to Mr. and Mrs. Chen."},
    }};

// A telephone number with a country code or a toll-free prefix is written in one style, and no
// group spoken as one number is split by it.
inline const ProseClass kTelephonePrefixes{
    "telephone prefixes",
    {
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
    }};

// Two numbers spoken as a pair are a time where a time can stand, a year where a year can stand,
// or words; never a digit string.
inline const ProseClass kNumberPairs{
    "number pairs",
    {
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
    }};

// Ordinary prose: small numbers and ordinals in running text, scale words without a number, units
// of time, titles used as words and verbs, and numbers in idioms.
inline const std::vector<const char*> kProseUnchanged{
    "She has two brothers and a sister.",
    "We waited for three hours at the airport.",
    "My grandmother raised five children on her own.",
    "There are seven days in a week, and I need all of them.",
    "He read the first chapter twice before bed.",
    "It was the second time the printer jammed today.",
    "Give me a minute to find my keys.",
    "I will be back in two minutes.",
    "The movie lasted almost three hours.",
    "A thousand thanks for your help.",
    "Hundreds of people lined the street.",
    "Several million viewers watched the final.",
    "Thousands of birds fly south every winter.",
    "The second half of the game was dull.",
    "She finished third in the spelling bee.",
    "This is the fourth draft of the letter.",
    "Our team lost in the first round.",
    "The baby took her first steps last week.",
    "He was the eighth person to ask me that.",
    "I have told you a hundred times.",
    "One of my friends moved to Denver.",
    "No one knows where he went.",
    "Each one of them brought a gift.",
    "Pick the one you like best.",
    "That one looks better than this one.",
    "We need one more chair for the table.",
    "One day we will laugh about this.",
    "If one studies hard, one usually passes.",
    "She misses her old school.",
    "The dog misses its owner when he travels.",
    "My brother misses the bus almost every morning.",
    "Nobody misses the noise of the city.",
    "Tom misses Sarah more than he admits.",
    "The doctor said I should rest.",
    "Our doctor is on vacation this month.",
    "Ask your doctor before you take it.",
    "She became a saint in the eyes of the village.",
    "He is no saint, but he tries.",
    "The mister at the counter was rude.",
    "I slept for nine hours last night.",
    "It only takes five minutes to walk there.",
    "Two days later, the package arrived.",
    "We spent four weeks in Portugal.",
    "The project took six months to finish.",
    "They have been married for eight years.",
    "Wait a second, I think I hear something.",
    "I need a second opinion on this.",
    "At first, nobody believed her.",
    "First of all, thank you for coming.",
    "The second one was much cheaper.",
    "Only a third of the class showed up.",
    "Half of the cake is already gone.",
    "She cut the pie into quarters.",
    "Three of us stayed behind to clean up.",
    "Two heads are better than one.",
    "I have a couple of questions for you.",
    "Put the two boxes in the garage.",
    "There were six eggs left in the carton.",
    "He owns three cars and a boat.",
    "My aunt has four cats and a parrot.",
    "Seven people signed up for the class.",
    "We ordered two pizzas and a salad.",
    "I read five books over the summer.",
    "The kids built a fort with nine blankets.",
    "She speaks three languages fluently.",
    "The recipe calls for two eggs and some flour.",
    "I called him twice, but he never answered.",
    "They visited us once or twice a year.",
    "Both of them agreed to the plan.",
    "A few of the apples were rotten.",
    "Dozens of letters arrived that week.",
    "There must be a million reasons to stay.",
    "The store has a thousand little things.",
    "I feel like a million dollars today.",
    "The first thing I do is make coffee.",
    "Her first novel was a great success.",
    "The third floor has the best view.",
    "He lives on the second floor.",
    "Please take the first left after the bridge.",
    "We sat in the fifth row.",
    "This is my first time in London.",
    "I was the second to arrive.",
    "The fourth quarter was exciting.",
    "The ninth inning went on forever.",
    "That was the first and last time I tried it.",
    "My first job was at a bakery.",
    "The second week of the course is harder.",
    "He came in second place again.",
    "Only one person complained.",
    "At least one window was open.",
    "We need two volunteers for Saturday.",
    "Three weeks ago, I started running.",
    "Give it five more minutes in the oven.",
    "Can you stay for a few more days?",
    "It rained for two days straight.",
    "The meeting ran an hour over.",
    "An hour later, the rain stopped.",
    "The trip takes about four hours by train.",
    "We have two weeks before the deadline.",
    "The course lasts nine months.",
    "I waited a second and then knocked again.",
    "She paused for a second before answering.",
    "Two of the lights were broken.",
    "I saw three deer in the field this morning.",
    "There are four seasons in a year.",
    "Five of the eight players were injured.",
    "He has six cousins in Ohio.",
    "I counted seven stars in the sky.",
    "Eight of us went to the concert.",
    "Zero tolerance is the rule here.",
    "There is zero chance of that happening.",
    "The two of them never got along.",
    "Those three always sit together.",
    "We were the four musketeers of the office.",
    "The five senses help us learn.",
    "She gave me two reasons to stay.",
    "Let me tell you three things about him.",
    "He has a million ideas and no time.",
    "We heard about a billion excuses.",
    "Millions of people use this app.",
    "Billions of stars fill the galaxy.",
    "He earned a few hundred dollars that summer.",
    "She keeps a thousand photos on her phone.",
    "It felt like a hundred degrees outside.",
    "The first snow fell in November.",
    "The second act was better than the first.",
    "My third attempt finally worked.",
    "On the fourth try, the engine started.",
    "It was her fifth visit to Paris.",
    "He was the sixth to finish the race.",
    "The seventh book in the series is my favorite.",
    "This is the eighth wonder of the world.",
    "The ninth symphony is his best work.",
    "Nobody said a word for two minutes.",
    "Let's take a break for five minutes.",
    "I have been waiting three days for a reply.",
    "She calls her mother every two weeks.",
    "He visits twice a month.",
    "The plant needs water every three days.",
    "The bus comes every five minutes.",
    "I go running four times a week.",
    "We eat out maybe once a week.",
    "They argued for two hours about nothing.",
    "Just give me two seconds.",
    "Hold your breath for three seconds.",
    "The light flashed three times.",
    "He knocked two times and waited.",
    "The two sisters look alike.",
    "Four friends shared one small apartment.",
    "The three little pigs built their houses.",
    "Snow White lived with seven dwarfs.",
    "The cat has nine lives, they say.",
    "One small step for a man.",
    "The dog misses Bob when he leaves.",
    "Her son misses Grandma terribly.",
    "The team misses Coach Miller.",
    "Everyone misses Alice at work.",
    "He always misses Tuesday practice.",
    "The nurse called the doctor back.",
    "The doctor Smith recommended was booked.",
    "A good doctor listens first.",
    "My sister wants to be a doctor.",
    "Saint or sinner, he was loved.",
    "The mister who fixed our roof was kind.",
    "I told my daughter two stories tonight.",
    "The first chapter sets the scene.",
    "They were the first to leave.",
    "I will be there in a second.",
    "The second I saw it, I knew.",
    "She was first in line.",
    "He finished first in his class.",
    "The first rule of cooking is patience.",
    "Safety comes first.",
    "Family first, work second.",
    "Second, we need more time.",
    "First, preheat the oven.",
    "Third, fold the napkins.",
    "The third time is the charm.",
    "We talked for hours and hours.",
    "It was days before anyone noticed.",
    "Weeks passed without any news.",
    "Years later, they met again.",
    "He aged a decade in a year.",
    "A century ago, this was farmland.",
    "Give me one good reason.",
    "This one is mine, and that one is yours.",
    "Which one do you want?",
    "One by one, the guests left.",
    "They helped one another up the hill.",
    "Not one person raised a hand.",
    "One thing led to another.",
    "Every one of them was tired.",
    "I like the blue one better.",
    "Two wrongs don't make a right.",
    "It takes two to tango.",
    "She has two left feet.",
    "We were on cloud nine after the news.",
    "He was dressed to the nines.",
    "I am of two minds about it.",
    "Three cheers for the winners!",
    "Kill two birds with one stone.",
    "Put your best foot forward and take the first step.",
    "A picture is worth a thousand words.",
    "I have a few things to do first.",
    "Six of one, half a dozen of the other.",
    "At sixes and sevens, the team could not agree.",
    "It's a quarter of the way done.",
    "Only a fraction of the money was found.",
    "The second hand on the clock stopped.",
    "She bought a second hand car.",
    "He lives a thousand miles from here.",
    "The town is a few miles north.",
    "Three more hours and we are home.",
    "Sleep for eight hours if you can.",
    "We danced for nine hours straight.",
    "Dinner is at a quarter past seven p m.",
    "They lost the match two to nothing in the end.",
    // Two numbers with "to" between them are a clock time only in a whole time phrase.
    "Ten to five, and still no sign of the bus.",
    "Two to three cups of flour should be enough.",
    "It takes four to six weeks to heal.",
    "Five to ten people usually show up.",
};

// Numbers of ten and up, and numbers inside the constructions that are written in figures.
inline const Rows kProseChanged{
    {"She invited twenty five people to the party.", "She invited 25 people to the party."},
    {"The hall seats three hundred and forty guests.", "The hall seats 340 guests."},
    {"He turned eighteen in March.", "He turned 18 in March."},
    {"We drove for forty minutes.", "We drove for 40 minutes."},
    {"The class has thirty two students.", "The class has 32 students."},
    {"It cost fifteen dollars.", "It cost $15."},
    {"The lunch was nine dollars and fifty cents.", "The lunch was $9.50."},
    {"She paid two dollars for the coffee.", "She paid $2 for the coffee."},
    {"Prices rose by four percent this year.", "Prices rose by 4% this year."},
    {"About twelve percent of the votes were lost.", "About 12% of the votes were lost."},
    {"The river is seven kilometers long.", "The river is 7 km long."},
    {"The package weighs three kilograms.", "The package weighs 3 kg."},
    {"The train leaves at seven thirty p m.", "The train leaves at 07:30 p.m."},
    {"Let's meet at ten fifteen.", "Let's meet at 10:15."},
    {"The store opens at nine a m.", "The store opens at 09:00 a.m."},
    {"The talk begins at two o'clock.", "The talk begins at 02:00."},
    {"I was born in nineteen eighty seven.", "I was born in 1987."},
    {"They moved here in twenty nineteen.", "They moved here in 2019."},
    {"The party is on the fifth of June.", "The party is on June 5."},
    {"The twenty first century brought smartphones.", "The 21st century brought smartphones."},
    {"She finished in eleventh place.", "She finished in 11th place."},
    {"Our team won the game three to one.", "Our team won the game 3 to 1."},
    {"Turn to page four of the manual.", "Turn to page 4 of the manual."},
    {"Read chapter two before class.", "Read chapter 2 before class."},
    {"Please install version three dot two of the app.", "Please install version 3.2 of the app."},
    {"Connect to one nine two dot one six eight dot one dot one.", "Connect to 192.168.1.1."},
    {"The gateway is ten dot zero dot zero dot one.", "The gateway is 10.0.0.1."},
    {"Try seventeen dot sixteen dot zero dot two instead.", "Try 17.16.0.2 instead."},
    {"Write to anna dot lee at example dot com.", "Write to anna.lee@example.com."},
    {"Call me at five five five one two one two.", "Call me at 555-1212."},
    {"The zip code is nine four one zero three.", "The zip code is 94103."},
    {"Doctor Patel will see you now.", "Dr. Patel will see you now."},
    {"I met with mister Green this morning.", "I met with Mr. Green this morning."},
    {"We drove past saint Mary's church.", "We drove past St. Mary's church."},
    {"Two plus three equals five.", "2 + 3 = 5."},
    {"The population reached two million.", "The population reached 2 million."},
    {"The budget is three point five million dollars.", "The budget is $3.5 million."},
    {"He ran a hundred and ten meters.", "He ran 110 m."},
    {"The tower is ninety meters tall.", "The tower is 90 m tall."},
    {"It was minus five degrees celsius.", "It was -5 °C."},
    {"The bus left at ten to nine.", "The bus left at 08:50."},
    {"We met at half past four.", "We met at 04:30."},
    {"The flight lands at eleven forty five.", "The flight lands at 11:45."},
    {"The car has eighty four thousand miles on it.", "The car has 84000 mi on it."},
    {"The recipe needs two hundred grams of sugar.", "The recipe needs 200 g of sugar."},
    {"Her phone number is four one five five five five zero one nine eight.", "Her phone number is 415-555-0198."},
    {"The room code is three four seven one.", "The room code is 3471."},
    {"Go to w w w dot example dot org for tickets.", "Go to www.example.org for tickets."},
    {"He scored forty points in the final.", "He scored 40 points in the final."},
    {"The tax rate is eight point two five percent.", "The tax rate is 8.25%."},
    {"The ticket was twelve dollars and five cents.", "The ticket was $12.05."},
    {"Chapter eleven covers the war.", "Chapter 11 covers the war."},
    {"The event ends on the thirtieth of September.", "The event ends on September 30."},
    {"Misses Alvarez teaches math.", "Mrs. Alvarez teaches math."},
    {"The vote was six to three.", "The vote was 6 to 3."},
    {"The vote was five to four.", "The vote was 5 to 4."},
    {"The council voted ten to five against the plan.", "The council voted 10 to 5 against the plan."},
    {"The court ruled five to four in her favor.", "The court ruled 5 to 4 in her favor."},
    {"The jury split ten to two.", "The jury split 10 to 2."},
    {"The final score was twenty five to twenty.", "The final score was 25 to 20."},
    {"We led twenty to fifteen at the break.", "We led 20 to 15 at the break."},
    {"It's ten to five already.", "It's 04:50 already."},
    {"It was twenty to nine when we got home.", "It was 08:40 when we got home."},
    {"The shop closes at five to six.", "The shop closes at 05:55."},
    {"She left around twenty to seven.", "She left around 06:40."},
    {"Be there by ten to eight p m.", "Be there by 07:50 p.m."},
};

// Dictated sentences by kind, each with the text a careful person would type for it.
inline const Rows kDictationNumbersInProse{
    {"I bought twenty five apples at the market", "I bought 25 apples at the market"},
    {"there were three hundred and twelve people in the hall", "there were 312 people in the hall"},
    {"the population is two million four hundred thousand", "the population is 2400000"},
    {"one million two hundred thousand people live there", "1200000 people live there"},
    {"three thousand four hundred fifty six people came", "3456 people came"},
    {"the report has one hundred and five pages", "the report has 105 pages"},
    {"we have four fifty left in the account", "we have four fifty left in the account"},
    {"she counted two three and then stopped", "she counted two three and then stopped"},
    {"I have six and eight year old kids", "I have six and eight year old kids"},
    {"we adopted nine cats and two dogs", "we adopted nine cats and two dogs"},
    {"we adopted twelve cats and two dogs", "we adopted 12 cats and two dogs"},
    {"they planned a two day trip to the coast", "they planned a two day trip to the coast"},
    {"it took two and a half hours", "it took two and a half hours"},
    {"he is thirty years old", "he is 30 years old"},
    {"the score was two to one", "the score was 2 to 1"},
    {"page one of the book", "page 1 of the book"},
    {"chapter one is short", "chapter 1 is short"},
    {"I have one cat and two dogs", "I have one cat and two dogs"},
    {"oh two people came late", "oh two people came late"},
    {"back in twenty twenty we moved to Boston", "back in 2020 we moved to Boston"},
    {"the company was founded in nineteen ninety eight", "the company was founded in 1998"},
};

inline const Rows kDictationPrices{
    {"the ticket costs five dollars and fifty cents", "the ticket costs $5.50"},
    {"it was a fifteen dollar fee", "it was a $15 fee"},
    {"they raised two point five million dollars", "they raised $2.5 million"},
    {"a coffee is three dollars", "a coffee is $3"},
    {"I paid one hundred dollars for it", "I paid $100 for it"},
    {"the tip was seventy five cents", "the tip was $0.75"},
};

inline const Rows kDictationTimes{
    {"the meeting starts at nine thirty", "the meeting starts at 09:30"},
    {"let's meet at ten fifteen tomorrow", "let's meet at 10:15 tomorrow"},
    {"the meeting is at eleven thirty", "the meeting is at 11:30"},
    {"the store is open until eight thirty", "the store is open until 08:30"},
    {"I will be there by seven forty five", "I will be there by 07:45"},
    {"we worked from nine to five", "we worked from nine to five"},
    {"the train leaves at six p m", "the train leaves at 06:00 p.m."},
    {"call me at five thirty in the evening", "call me at 05:30 p.m."},
    {"it is ten to five already", "it is 04:50 already"},
    {"the show starts at eight o'clock", "the show starts at 08:00"},
    {"we left at quarter past three", "we left at 03:15"},
    {"the bus comes at two oh five", "the bus comes at 02:05"},
};

inline const Rows kDictationTelephoneNumbers{
    {"my number is five five five one two three four", "my number is 555-1234"},
    {"call four one five two two two three three three three", "call 415-222-3333"},
    {"her phone is six five zero five five five zero one nine nine", "her phone is 650-555-0199"},
    {"dial plus four four two zero seven nine four six zero nine five eight", "dial +44 207-946-0958"},
};

inline const Rows kDictationDigitStrings{
    {"the zip code is one zero zero one seven", "the zip code is 10017"},
    {"send it to zip code zero two one three nine", "send it to zip code 02139"},
    {"the code is one two three four", "the code is 1234"},
    {"room two oh five is on the left", "room 205 is on the left"},
};

inline const Rows kDictationTheWordOne{
    {"one of them is broken", "one of them is broken"},
    {"no one came to the party", "no one came to the party"},
    {"I like this one better", "I like this one better"},
    {"one day we will travel the world", "one day we will travel the world"},
    {"they helped one another", "they helped one another"},
    {"they left one by one", "they left one by one"},
    {"at least one person must stay", "at least one person must stay"},
    {"any one of these will do", "any one of these will do"},
    {"the big one is mine", "the big one is mine"},
    {"I want one", "I want one"},
    {"one is never sure about these things", "one is never sure about these things"},
    {"give me one second", "give me one second"},
};

inline const Rows kDictationOrdinalsAndSetPhrases{
    {"just a second", "just a second"},
    {"can you wait a second", "can you wait a second"},
    {"I need a second opinion", "I need a second opinion"},
    {"on second thought let's stay home", "on second thought let's stay home"},
    {"it only took a split second", "it only took a split second"},
    {"first of all thank you", "first of all thank you"},
    {"at first I did not like it", "at first I did not like it"},
    {"the first one was better", "the first one was better"},
    {"a third of the cake is left", "a third of the cake is left"},
    {"the twenty first century", "the 21st century"},
    {"it happened on the fourth of July", "it happened on July 4"},
    {"I came second in the race", "I came second in the race"},
    {"I came twelfth in the race", "I came 12th in the race"},
};

inline const Rows kDictationAddresses{
    {"send it to john dot smith at example dot com", "send it to john.smith@example.com"},
    {"visit example dot com for details", "visit example.com for details"},
    {"ping one two seven dot zero dot zero dot one now", "ping 127.0.0.1 now"},
    {"the server is at one nine two dot one six eight dot zero dot one", "the server is at 192.168.0.1"},
    {"upgrade to version two dot five", "upgrade to version 2.5"},
};

inline const Rows kDictationPunctuationWords{
    {"really question mark", "really?"},
    {"are you coming question mark", "are you coming?"},
    {"that is amazing exclamation mark", "that is amazing!"},
    {"dear John comma thanks for the note period", "dear John, thanks for the note."},
    {"the list is as follows colon apples and bread", "the list is as follows: apples and bread"},
    {"sales grew ten percent last year", "sales grew 10% last year"},
    {"the rate is three point five percent", "the rate is 3.5%"},
    {"open parenthesis see below close parenthesis", "(see below)"},
    {"it is a well hyphen known fact", "it is a well-known fact"},
    {"two plus two equals four", "2 + 2 = 4"},
    {"the dot matrix printer is old", "the dot matrix printer is old"},
    {"the period ended yesterday", "the period ended yesterday"},
    {"the pipe burst last night", "the pipe burst last night"},
    {"what does the question mark mean", "what does the question mark mean"},
    {"add a dash of salt", "add a dash of salt"},
    {"hello period.", "hello period."},
};

inline const Rows kDictationTitles{
    {"she misses the bus every day", "she misses the bus every day"},
    {"he misses his family", "he misses his family"},
    {"Anna misses Paris", "Anna misses Paris"},
    {"the doctors met at noon", "the doctors met at noon"},
    {"the doctor will see you now", "the doctor will see you now"},
    {"Doctor Smith will see you now", "Dr. Smith will see you now"},
    {"I spoke with misses Johnson yesterday", "I spoke with Mrs. Johnson yesterday"},
    {"mister Brown is here", "Mr. Brown is here"},
    {"we visited saint Louis last year", "we visited St. Louis last year"},
    {"she is a saint", "she is a saint"},
    {"the saints won the game", "the saints won the game"},
};

inline const Rows kDictationPlainProse{
    {"I think we should meet again next week", "I think we should meet again next week"},
    {"please send the report to the whole team", "please send the report to the whole team"},
    {"nothing to change here", "nothing to change here"},
    {"the weather is nice today", "the weather is nice today"},
    {"we will see", "we will see"},
};

// The driver's own sentences: spacing, class order, and the prose around what it writes.
inline const Rows kSentenceDriver{
    {"I have twenty one apples.", "I have 21 apples."},
    {"   twenty    one   ", "21"},
    {"", ""},
    {"    ", ""},
    {"it costs five dollars and twenty cents today", "it costs $5.20 today"},
    {"we drove sixty miles per hour", "we drove 60 mph"},
    {"born on the twenty first of march nineteen eighty four", "born on march 21 1984"},
    {"meet me at seven thirty p m", "meet me at 07:30 p.m."},
    {"write to john dot smith at example dot com.", "write to john.smith@example.com."},
    {"it is three point five percent", "it is 3.5%"},
    {"add three quarters of a cup", "add 3/4 of a cup"},
    {"the twenty first century", "the 21st century"},
    {"Doctor Smith has twenty one patients", "Dr. Smith has 21 patients"},
    {"the s and p five hundred index rose", "the S&P 500 index rose"},
    {"the saints and doctors met", "the saints and doctors met"},
    // No e-mail address swallows the sentence.
    {"example dot com has more", "example.com has more"},
    {"go to h t t p s colon slash slash example dot com for the docs",
     "go to https://example.com for the docs"},
    // The prose around a domain stays apart from it.
    {"visit w w w dot google dot com today", "visit www.google.com today"},
    {"see example dot com", "see example.com"},
    {"mail j a n e at example dot org now", "mail jane@example.org now"},
    {"look at the dot product", "look at the dot product"},
    {"is this a question question mark", "is this a question?"},
    {"wow!great", "wow! great"},
    {"one two three four five", "12345"},
    {"I came second", "I came second"},
    {"nothing to change here", "nothing to change here"},
    // Class order within one span: dates before cardinals, decimals' quantity words before
    // cardinals (and a thousand, unlike a million, read whole).
    {"back in twenty twenty one", "back in 2021"},
    {"about five thousand people", "about 5000 people"},
    {"about five million people", "about 5 million people"},
    {"it cost five dollars per hour", "it cost $5 per hour"},
};

// Each class in a sentence that holds letters, marks and symbols beyond ASCII: they are words like
// any other, and a letter that lower-cases into ASCII (the Kelvin sign) reads as that letter.
inline const Rows kDictationBeyondAscii{
    {"Jos\u00e9 has twenty one apples", "Jos\u00e9 has 21 apples"},
    {"TWENTY ONE CAF\u00c9S", "21 CAF\u00c9S"},
    {"\u039f\u0394\u039f\u03a3 twenty one", "\u039f\u0394\u039f\u03a3 21"},
    {"the caf\u00e9 came twenty first", "the caf\u00e9 came 21st"},
    {"it is three point five percent in Z\u00fcrich", "it is 3.5% in Z\u00fcrich"},
    {"about five thousand people in \u014csaka", "about 5000 people in \u014csaka"},
    {"\u0130stanbul has fifteen million people", "\u0130stanbul has 15 million people"},
    {"add three quarters of a cup of cr\u00e8me fra\u00eeche", "add 3/4 of a cup of cr\u00e8me fra\u00eeche"},
    {"the \u5bff\u53f8 costs five dollars and twenty cents", "the \u5bff\u53f8 costs $5.20"},
    {"we drove sixty miles per hour to K\u00f6ln", "we drove 60 mph to K\u00f6ln"},
    {"the road is five \u212Ailometers long", "the road is 5 km long"},
    {"meet me at seven thirty p m at the caf\u00e9 \u2615", "meet me at 07:30 p.m. at the caf\u00e9 \u2615"},
    {"it\u2019s twenty past five", "it\u2019s 05:20"},
    {"born on the twenty first of march nineteen eighty four in \u0395\u03bb\u03bb\u03ac\u03b4\u03b1",
     "born on march 21 1984 in \u0395\u03bb\u03bb\u03ac\u03b4\u03b1"},
    {"the \u6771\u4eac meeting is on the first of may", "the \u6771\u4eac meeting is on may 1"},
    {"back in twenty twenty one in Malm\u00f6", "back in 2021 in Malm\u00f6"},
    {"write to john dot smith at example dot com \U0001F600", "write to john.smith@example.com \U0001F600"},
    {"go to h t t p s colon slash slash example dot com for the men\u00fc",
     "go to https://example.com for the men\u00fc"},
    {"call Jos\u00e9 at five five five one two three four", "call Jos\u00e9 at 555-1234"},
    {"Doctor M\u00fcller has twenty one patients", "Dr. M\u00fcller has 21 patients"},
    {"\u00bfqu\u00e9 pasa question mark", "\u00bfqu\u00e9 pasa?"},
    {"I will be there soon period \U0001F44D", "I will be there soon. \U0001F44D"},
};

// A number is read whole or left as spoken: no reading ends inside a longer number ("one |
// hundred", "eight | point eight", "ninety | one thousand") or starts inside one ("hundred and |
// thirteen"), so no digit of the next number joins it; the number after a reading is its own ("at
// 07:30 100 people").
inline const ProseClass kWholeNumbers{
    "whole numbers",
    {
        "We have a thousand a hundred and eighty one apples",
        "In nineteen ninety five point seven percent voted.",
        "By twenty twenty six point eight million people had phones.",
        "The clock read twelve oh five two point four seconds later.",
        "He bought two thousand and five fifty seven dollar tickets.",
        "Seven fifty a hundred and thirteen days later it ended.",
        "In two thousand and five twenty people moved here.",
        "About two hundred nine thousand a hundred forty cars passed.",
    },
    {
        {"it cost five dollars one hundred years ago", "it cost $5 100 years ago"},
        {"I owe you ten dollars two thousand times over", "I owe you $10 2000 times over"},
        {"at seven thirty one hundred people came", "at 07:30 100 people came"},
        {"on June twenty twenty one one hundred pages left", "on June 2021 100 pages left"},
        {"It cost two dollars eight point eight years ago.", "It cost $2 8.8 years ago."},
        {"I owe you fifty six dollars thirteen billion times over", "I owe you $56 13 billion times over"},
        {"It cost seventy million dollars twelve hundred five years ago", "It cost $70 million 1205 years ago"},
        {"There were nine hundred ninety one thousand seventeen entries", "There were 991017 entries"},
        {"May a hundred thousand midgets", "May 100000 midgets"},
        {"the twenty first of October a hundred fourteen thousand items left", "October 21 114000 items left"},
        {"we need one thousand five hundred and one thousand five hundred", "we need 1500 and 1500"},
    }};

// Written forms as the tables write them, one way for every amount and title: no grouping commas,
// no shortened title that no table lists ("misses" and its spelling "missus" are listed).
inline const ProseClass kWrittenForms{
    "written forms",
    {
        "Ask Professor Liebowitz about it.",
        "Professor Adams teaches on Mondays.",
        "We thanked Professor Okafor for the talk.",
        "Dear Professor Nguyen, thanks for the notes.",
    },
    {
        {"It cost fifteen hundred dollars.", "It cost $1500."},
        {"It cost two thousand five hundred dollars.", "It cost $2500."},
        {"They sold one hundred twenty thousand copies.", "They sold 120000 copies."},
        {"Missus Adams called.", "Mrs. Adams called."},
    }};

// A letter after a house or apartment number, or a labelled one, joins it; elsewhere it stays a
// word of its own.
inline const ProseClass kNumbersWithLetters{
    "numbers with letters",
    {
        "I bought four C batteries.",
        "She got two A grades and one B.",
        "Section two A covers it.",
    },
    {
        {"apartment six B", "apartment 6B"},
        {"Send it to apartment twelve A, please.", "Send it to apartment 12A, please."},
        {"She lives at four B Oak Avenue.", "She lives at 4B Oak Avenue."},
        {"The meeting is in room four C at noon.", "The meeting is in room 4C at noon."},
    }};

// A telephone number is written in its telephone form also where its groups are parted by commas
// or a spoken dash; other digit groups and counted lists stay apart.
inline const ProseClass kTelephoneGroups{
    "telephone groups",
    {
        "Pick one, two, three or four.",
        "The kids counted one, two, three, four, five.",
        "The vote was five, four.",
        "The score was five dash four.",
    },
    {
        {"Her number is five five five, one two three four", "Her number is 555-1234"},
        {"call five five five dash one two three four", "call 555-1234"},
        {"Call plus four four, two zero seven, nine four six, zero nine five eight.", "Call +44 207-946-0958."},
        {"Call me at eight one eight, five five five, one two one two.", "Call me at 818-555-1212."},
        {"It is one, eight hundred, five five five, one two one two", "It is one, 800, 555-1212"},
    }};

// An amount is written with its cents in every spoken form the money class reads, and cents after
// dollars that stay as spoken stay as spoken too.
inline const ProseClass kMoneyWithCents{
    "money with cents",
    {
        "I found a dollar and five cents on the floor.",
        "He spent a hundred dollars and seventeen cents.",
        "I owe her a dollar and a quarter.",
    },
    {
        {"It was eight hundred and fifty eight dollars one cent.", "It was $858.01."},
        {"I paid five dollars one cent for it.", "I paid $5.01 for it."},
        {"one dollar and twenty five cents", "$1.25"},
        {"twenty dollar fifty cents", "$20.50"},
    }};

// A spoken mark is a mark at every clause boundary where dictation puts one, the end of the text
// included, also after a plural ("three items colon", "the tools colon") or a noun that ends a
// phrase ("the morning period", "the following colon"); it stays a word where the sentence talks
// about the thing it names.
inline const ProseClass kMarksAtClauseBoundaries{
    "marks at clause boundaries",
    {
        "He had surgery on his colon.",
        "The sales period ended early.",
        "The two pipes are rusty.",
        "We waited for the period to end.",
        "The following colon is the one to fix.",
        "His colon was removed last year.",
    },
    {
        {"the list has three items colon apples comma pears and plums period",
         "the list has three items: apples, pears and plums."},
        {"She sold forty tickets exclamation point", "She sold 40 tickets!"},
        {"I paid two dollars period", "I paid $2."},
        {"we have three options colon stay comma go or wait", "we have three options: stay, go or wait"},
        {"see you in the morning period", "see you in the morning."},
    }};

// Every table above, for runs over all of them.
inline const std::vector<const ProseClass*> kProseClasses{
    &kSpokenMarks, &kTitles, &kScaleWordsOrdinalsAndUnits, &kYearsAndMoney, &kAddressesAndTelephoneNumbers,
    &kClockTimesAndPrices, &kHouseNumbers, &kEMailAddresses, &kTitlesAfterAnyWord, &kTelephonePrefixes,
    &kNumberPairs, &kWholeNumbers, &kWrittenForms, &kNumbersWithLetters, &kTelephoneGroups, &kMoneyWithCents,
    &kMarksAtClauseBoundaries};
inline const std::vector<const Rows*> kDictation{
    &kDictationNumbersInProse, &kDictationPrices, &kDictationTimes, &kDictationTelephoneNumbers,
    &kDictationDigitStrings, &kDictationTheWordOne, &kDictationOrdinalsAndSetPhrases, &kDictationAddresses,
    &kDictationPunctuationWords, &kDictationTitles, &kDictationPlainProse};

}  // namespace tp_test
