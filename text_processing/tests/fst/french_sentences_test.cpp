// French sentences as they are written in news, receipts, schedules, addresses, recipes and sports
// results, and what a careful reader says for them.
#include "Sentences.hpp"

TEST(FrenchSentences, ReadAsACarefulReaderWould) {
  tp_test::expect_spoken("fr", {
      // news
      {"La ville compte 1\u00A0250\u00A0000 habitants.",
       "La ville compte un million deux cent cinquante mille habitants."},
      {"Le chômage a reculé de 0,3 % au premier trimestre.",
       "Le chômage a reculé de zéro virgule trois pour cent au premier trimestre."},
      {"L'État investira 2,5 milliards d'euros.", "L'État investira deux virgule cinq milliards d'euros."},
      {"Le budget atteint 1\u202F200\u202F000 €.", "Le budget atteint un million deux cent mille euros."},
      {"Le gagnant empoche 1 000 000 €.", "Le gagnant empoche un million d'euros."},
      {"201 personnes ont été évacuées.", "deux cent une personnes ont été évacuées."},
      {"Elle a 1 sœur et 2 frères.", "Elle a une sœur et deux frères."},
      {"Il est né en 1985.", "Il est né en mille neuf cent quatre-vingt-cinq."},
      {"La Révolution a commencé en 1789.", "La Révolution a commencé en mille sept cent quatre-vingt-neuf."},
      {"Le 14 juillet 1789, la Bastille est prise.",
       "Le quatorze juillet mille sept cent quatre-vingt-neuf, la Bastille est prise."},
      {"Le 1er mai 2024, tout est fermé.", "Le premier mai deux mille vingt-quatre, tout est fermé."},
      {"Date : 05/03/2024", "Date : cinq mars deux mille vingt-quatre"},
      {"Il fait -5 °C ce matin.", "Il fait moins cinq degrés Celsius ce matin."},
      {"La température atteindra 21 °C.", "La température atteindra vingt et un degrés Celsius."},
      {"Les prix ont augmenté de 2,5 %.", "Les prix ont augmenté de deux virgule cinq pour cent."},
      {"Selon le sondage, 80 % des Français sont satisfaits.",
       "Selon le sondage, quatre-vingts pour cent des Français sont satisfaits."},
      {"Il y a 21 ans, tout a changé.", "Il y a vingt et un ans, tout a changé."},
      {"La guerre a duré de 1914 à 1918.", "La guerre a duré de mille neuf cent quatorze à mille neuf cent dix-huit."},
      // receipts and prices
      {"Total : 45,90 €", "Total : quarante-cinq euros quatre-vingt-dix centimes"},
      {"Baguette 1,10 €", "Baguette un euro dix centimes"},
      {"Café 2,50 € ; croissant 1,20 €.", "Café deux euros cinquante centimes ; croissant un euro vingt centimes."},
      {"TVA 20 % : 8,00 €", "TVA vingt pour cent : huit euros"},
      {"Le menu coûte 21 € par personne.", "Le menu coûte vingt et un euros par personne."},
      {"Le ticket vaut 0,99 €.", "Le ticket vaut quatre-vingt-dix-neuf centimes."},
      // schedules
      {"Rendez-vous à 14h30.", "Rendez-vous à quatorze heures trente."},
      {"Le train part à 8h15 et arrive à 10h05.", "Le train part à huit heures quinze et arrive à dix heures cinq."},
      {"Ouvert de 9h à 18h.", "Ouvert de neuf heures à dix-huit heures."},
      {"Le magasin ferme à 21h.", "Le magasin ferme à vingt et une heures."},
      {"La séance commence à 20:45.", "La séance commence à vingt heures quarante-cinq."},
      {"Le vol dure 1 heure.", "Le vol dure une heure."},
      {"Il est 1h du matin.", "Il est une heure du matin."},
      // addresses and telephone numbers
      {"Appelez le 01 23 45 67 89.", "Appelez le zéro un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf."},
      {"Mon portable : 06.12.34.56.78", "Mon portable : zéro six douze trente-quatre cinquante-six soixante-dix-huit"},
      {"Depuis l'étranger : +33 6 12 34 56 78",
       "Depuis l'étranger : plus trente-trois six douze trente-quatre cinquante-six soixante-dix-huit"},
      {"Il habite au 12, rue de la Paix.", "Il habite au douze, rue de la Paix."},
      // recipes
      {"Ajoutez 200 g de farine et 3 œufs.", "Ajoutez deux cents grammes de farine et trois œufs."},
      {"Remplissez le moule aux 3/4.", "Remplissez le moule aux trois quarts."},
      {"Faites cuire 25 min à 180 °C.", "Faites cuire vingt-cinq minutes à cent quatre-vingts degrés Celsius."},
      {"Il faut 1 kg de pommes et 50 cl de crème.",
       "Il faut un kilogramme de pommes et cinquante centilitres de crème."},
      {"Ajoutez 1 cuillère de sucre.", "Ajoutez une cuillère de sucre."},
      // sports
      {"Le PSG s'est imposé 3-1.", "Le PSG s'est imposé trois à un."},
      {"Score final : 2-2.", "Score final : deux à deux."},
      {"Il a terminé 2e du Tour de France.", "Il a terminé deuxième du Tour de France."},
      {"C'est sa 1re victoire.", "C'est sa première victoire."},
      {"Elle a couru le 100 m en 10,85 s.", "Elle a couru le cent mètres en dix virgule quatre-vingt-cinq secondes."},
      {"Le marathon fait 42,195 km.", "Le marathon fait quarante-deux virgule cent quatre-vingt-quinze kilomètres."},
      {"Il a marqué 21 buts en 31 matchs.", "Il a marqué vingt et un buts en trente et un matchs."},
      {"La 21e étape arrive à Paris.", "La vingt et unième étape arrive à Paris."},
      {"Il a gagné 21 courses et 1 étape.", "Il a gagné vingt et une courses et une étape."},
      {"La salle compte 281 places.", "La salle compte deux cent quatre-vingt-une places."},
      {"En 2021 elle a déménagé.", "En deux mille vingt et un elle a déménagé."},
  });
}

// Sentences of everyday writing whose numbers are read by their shape: telephone numbers, the
// emergency numbers where a call is meant, models, flights and two-year seasons.
TEST(FrenchSentences, ScaledAmountsModelsAndSeasons) {
  tp_test::expect_spoken("fr", {
      {"Le projet coûte 1,2 M€.", "Le projet coûte un virgule deux millions d'euros."},
      {"La levée de fonds atteint 15 M€.", "La levée de fonds atteint quinze millions d'euros."},
      {"Le chiffre d'affaires est de 3,4 Md€.", "Le chiffre d'affaires est de trois virgule quatre milliards d'euros."},
      {"Appelez le 01 23 45 67 89.", "Appelez le zéro un vingt-trois quarante-cinq soixante-sept quatre-vingt-neuf."},
      {"Le Boeing 777-200 est arrivé.", "Le Boeing sept cent soixante-dix-sept deux cents est arrivé."},
      {"Pendant la saison 2022-23, le club a gagné.", "Pendant la saison deux mille vingt-deux vingt-trois, le club a gagné."},
      {"Le café coûte 1,00 €.", "Le café coûte un euro."},
  });
}
