// French sentences of the classes that are easy to misread: hyphens and dashes, grouped digits,
// abbreviations, roman numerals, and units and symbols, with what a careful reader says for them.
#include "Sentences.hpp"

TEST(FrenchClasses, HyphensAndDashesJoinNamesAndRanges) {
  tp_test::expect_spoken("fr", {
      {"Le vol AF-447 a disparu en mer.", "Le vol AF quatre cent quarante-sept a disparu en mer."},
      {"Le score final est de 2-0 pour Marseille.", "Le score final est de deux à zéro pour Marseille."},
      {"Les prix varient de 15-20 euros.", "Les prix varient de quinze à vingt euros."},
      {"La température est tombée à -8 degrés.", "La température est tombée à moins huit degrés."},
      {"Saint-Étienne-du-Rouvray est près de Rouen.", "Saint-Étienne-du-Rouvray est près de Rouen."},
      {"Il y avait quatre-vingts invités. Quatre-vingt-dix sont venus.",
       "Il y avait quatre-vingts invités. Quatre-vingt-dix sont venus."},
  });
}

TEST(FrenchClasses, DigitGroupsAreOneNumber) {
  tp_test::expect_spoken("fr", {
      {"La France compte 68 000 000 habitants.", "La France compte soixante-huit millions d'habitants."},
      {"Le stade accueille 80 000 spectateurs.", "Le stade accueille quatre-vingt mille spectateurs."},
      {"Il a gagné 1 250 000 euros.", "Il a gagné un million deux cent cinquante mille euros."},
      {"Il y avait 3\u202F500 manifestants.", "Il y avait trois mille cinq cents manifestants."},
      {"On attend 2 000 000 personnes.", "On attend deux millions de personnes."},
      {"La Lune est à 384 400 km, le Soleil à 149 600 000 km.",
       "La Lune est à trois cent quatre-vingt-quatre mille quatre cents kilomètres, le Soleil à cent quarante-neuf millions six cent mille kilomètres."},
      {"Le réservoir tient 2 000 000 l.", "Le réservoir tient deux millions de litres."},
  });
}

TEST(FrenchClasses, AbbreviationsAreReadOut) {
  tp_test::expect_spoken("fr", {
      {"M. Bernard est arrivé avec Mme Petit.", "monsieur Bernard est arrivé avec madame Petit."},
      {"Le Pr Lambert et Me Girard sont présents.", "Le professeur Lambert et maître Girard sont présents."},
      {"Ils habitent 8, bd Haussmann.", "Ils habitent huit, boulevard Haussmann."},
      {"Il faut env. 2 heures, cf. le guide.", "Il faut environ deux heures, confer le guide."},
      {"Des pommes, des poires, etc. Puis du pain.", "Des pommes, des poires, et cetera. Puis du pain."},
      {"Il est mort en 44 av. J.-C.", "Il est mort en quarante-quatre avant Jésus-Christ."},
      {"Voir p. 15 du rapport.", "Voir page quinze du rapport."},
      {"C.-à-d. que tout va bien.", "c'est-à-dire que tout va bien."},
  });
}

TEST(FrenchClasses, RomanNumeralsWhereAWriterMeansThem) {
  tp_test::expect_spoken("fr", {
      {"Charles VII fut couronné à Reims.", "Charles sept fut couronné à Reims."},
      {"Le pape Jean-Paul II est venu à Lourdes.", "Le pape Jean-Paul deux est venu à Lourdes."},
      {"Au XVIIIe siècle, Paris grandit.", "Au dix-huitième siècle, Paris grandit."},
      {"Élisabeth II a régné longtemps.", "Élisabeth deux a régné longtemps."},
      {"Lisez l'acte III de la pièce.", "Lisez l'acte trois de la pièce."},
      {"Louis Ier le Pieux régna après Charlemagne.", "Louis premier le Pieux régna après Charlemagne."},
      {"La IVe République est tombée.", "La quatrième République est tombée."},
  });
}

TEST(FrenchClasses, UnitsAndSymbols) {
  tp_test::expect_spoken("fr", {
      {"Le magasin est ouvert de 9h-19h.", "Le magasin est ouvert de neuf heures à dix-neuf heures."},
      {"Ajoutez 1/2 kg de farine et ½ l de lait.", "Ajoutez un demi-kilogramme de farine et un demi-litre de lait."},
      {"La pharmacie ouvre de 8-20 h.", "La pharmacie ouvre de huit à vingt heures."},
      {"Le service est disponible 24/7.", "Le service est disponible vingt-quatre heures sur vingt-quatre."},
      {"C'est le n° 1 du classement.", "C'est le numéro un du classement."},
      {"Le loyer coûte 750 €/mois.", "Le loyer coûte sept cent cinquante euros par mois."},
      {"Les fraises sont à 4,50 €/kg.", "Les fraises sont à quatre euros cinquante centimes le kilo."},
      {"Ajoutez 1/2 litre de lait.", "Ajoutez un demi-litre de lait."},
      {"Le vent souffle à 12 m/s.", "Le vent souffle à douze mètres par seconde."},
  });
}

// A model's number by its shape: four digits after its letters in two pairs, but for a year's
// digits and a second pair that begins with a zero; three digits and fewer as the cardinal.
TEST(FrenchClasses, ModelNumbersReadByTheirShape) {
  tp_test::expect_spoken("fr",
                         {
                             {"La RTX 4090 est rapide.", "La RTX quarante quatre-vingt-dix est rapide."},
                             {"Sa GTX 1080 tourne encore.", "Sa GTX dix quatre-vingts tourne encore."},
                             {"Le modèle RTX4090 est sorti.", "Le modèle RTX quarante quatre-vingt-dix est sorti."},
                             {"Un Boeing 747 a atterri.", "Un Boeing sept cent quarante-sept a atterri."},
                             {"Le Ford F-150 roule.", "Le Ford F cent cinquante roule."},
                             {"L'iPhone 15 est sorti.", "L'iPhone quinze est sorti."},
                             {"L'Airbus A320 décolle.", "L'Airbus A trois cent vingt décolle."},
                             {"La norme ISO 9001 s'applique.", "La norme ISO neuf mille un s'applique."},
                             {"La COP 2021 a eu lieu.", "La COP deux mille vingt et un a eu lieu."},
                         });
}

// The units of data, energy, charge, power, voltage and frequency, with each prefix of their scale.
TEST(FrenchClasses, UnitsTakeThePrefixesOfTheirScale) {
  tp_test::expect_spoken(
      "fr", {
                {"La batterie a 5000 mAh.", "La batterie a cinq mille milliampères-heures."},
                {"La centrale produit 1,5 GW.", "La centrale produit un virgule cinq gigawatts."},
                {"Le fichier fait 2,5 Go.", "Le fichier fait deux virgule cinq gigaoctets."},
                {"Il reste 1 Go.", "Il reste un gigaoctet."},
                {"Le processeur tourne à 3,2 GHz.", "Le processeur tourne à trois virgule deux gigahertz."},
                {"Le réseau est en 230 V.", "Le réseau est en deux cent trente volts."},
            });
}
