// Hindi, Chinese and Japanese sentences of the classes that are easy to misread: hyphens and dashes,
// grouped digits, abbreviations, roman numerals, and units and symbols (units for each of another
// among them), with what a careful reader says for them.
#include "Sentences.hpp"

TEST(HindiClasses, HyphensAndDashes) {
  tp_test::expect_spoken("hi", {
      {"आईपीएल-2024 में कई रिकॉर्ड बने।", "आईपीएल दो हज़ार चौबीस में कई रिकॉर्ड बने।"},
      {"तापमान 2-3 डिग्री बढ़ेगा।", "तापमान दो से तीन डिग्री बढ़ेगा।"},
      {"ब्याज .5 प्रतिशत घटा।", "ब्याज दशमलव पाँच प्रतिशत घटा।"},
  });
}

TEST(HindiClasses, DigitGroupsAreOneNumber) {
  tp_test::expect_spoken("hi", {
      {"देश में 1,40,00,00,000 लोग हैं।", "देश में एक अरब चालीस करोड़ लोग हैं।"},
      {"मेले में 2,50,000 लोग आए।", "मेले में दो लाख पचास हज़ार लोग आए।"},
  });
}

TEST(HindiClasses, AbbreviationsAndRomanNumerals) {
  tp_test::expect_spoken("hi", {
      {"डॉ. मेहता ने जाँच की।", "डॉक्टर मेहता ने जाँच की।"},
      {"प्रो. सिंह आज नहीं आएँगे।", "प्रोफ़ेसर सिंह आज नहीं आएँगे।"},
      {"फ़्लैट नं. 204 में जाइए।", "फ़्लैट नंबर दो सौ चार में जाइए।"},
      {"वह कक्षा XII में पढ़ता है।", "वह कक्षा बारह में पढ़ता है।"},
      {"जॉर्ज V भारत आए थे।", "जॉर्ज पंचम भारत आए थे।"},
  });
}

TEST(HindiClasses, UnitsAndSymbols) {
  tp_test::expect_spoken("hi", {
      {"ट्रेन 110 किमी/घंटा की रफ़्तार से दौड़ी।", "ट्रेन एक सौ दस किलोमीटर प्रति घंटा की रफ़्तार से दौड़ी।"},
      {"हवा 20 m/s से चली।", "हवा बीस मीटर प्रति सेकंड से चली।"},
      {"दूध ₹60/लीटर मिल रहा है।", "दूध साठ रुपये प्रति लीटर मिल रहा है।"},
      {"कमरे का किराया ₹8,500/महीना है।", "कमरे का किराया आठ हज़ार पाँच सौ रुपये प्रति महीना है।"},
      {"दुकान 24/7 खुली रहती है।", "दुकान चौबीसों घंटे सातों दिन खुली रहती है।"},
      {"वह दुनिया का #1 बल्लेबाज़ है।", "वह दुनिया का नंबर एक बल्लेबाज़ है।"},
      {"1.5 लीटर पानी पिएँ।", "डेढ़ लीटर पानी पिएँ।"},
  });
}

TEST(ChineseClasses, HyphensDashesAndScores) {
  tp_test::expect_spoken("zh", {
      {"最终比分是2-1。", "最终比分是二比一。"},
      {"主队以3-0击败客队。", "主队以三比零击败客队。"},
      {"需要3-5天。", "需要三到五天。"},
      {"利率下调.25个百分点。", "利率下调零点二五个百分点。"},
  });
}

TEST(ChineseClasses, DigitGroupsRomanNumeralsAndSigns) {
  tp_test::expect_spoken("zh", {
      {"人口达到14,000,000人。", "人口达到一千四百万人。"},
      {"我看了洛奇IV。", "我看了洛奇四。"},
      {"超市24/7营业。", "超市二十四七营业。"},
      {"他是#2种子选手。", "他是二号种子选手。"},
      {"价格￥12.5元。", "价格十二元五角。"},
  });
}

TEST(ChineseClasses, UnitsForEachOfAnother) {
  tp_test::expect_spoken("zh", {
      {"高铁以350km/h的速度运行。", "高铁以三百五十公里每小时的速度运行。"},
      {"鸡蛋8元/斤。", "鸡蛋八元每斤。"},
      {"房租2500元/月。", "房租两千五百元每月。"},
      {"风速20米/秒，阵风25m/s。", "风速二十米每秒，阵风二十五米每秒。"},
      {"列车时速350km/h。", "列车时速三百五十公里。"},
  });
}

TEST(JapaneseClasses, HyphensDashesAndScores) {
  tp_test::expect_spoken("ja", {
      {"前半は1-1だった。", "前半は一対一だった。"},
      {"所要時間は20-30分です。", "所要時間は二十から三十分です。"},
      {"金利が.25ポイント下がった。", "金利が零点二五ポイント下がった。"},
  });
}

TEST(JapaneseClasses, DigitGroupsRomanNumeralsAndSigns) {
  tp_test::expect_spoken("ja", {
      {"人口は12,500,000人。", "人口は千二百五十万人。"},
      {"ロッキーⅢを見た。", "ロッキースリーを見た。"},
      {"第Ⅱ章を読む。", "第二章を読む。"},
      {"このサービスは24/7利用できる。", "このサービスは二十四時間年中無休利用できる。"},
  });
}

TEST(JapaneseClasses, UnitsForEachOfAnother) {
  tp_test::expect_spoken("ja", {
      {"新幹線は時速300km/hで走る。", "新幹線は時速三百キロメートルで走る。"},
      {"秒速20m/sの強風。", "秒速二十メートルの強風。"},
      {"風速15m/sの風。", "風速十五メートル毎秒の風。"},
      {"牛肉は1,500円/kgです。", "牛肉は一キロあたり千五百円です。"},
      {"宿泊料金は9800円/泊。", "宿泊料金は一泊あたり九千八百円。"},
  });
}
