// Spanish sentences as they are written in news, receipts, schedules, addresses, recipes and sports
// results, and what a careful reader says for them.
#include "Sentences.hpp"

TEST(SpanishSentences, ReadAsACarefulReaderWould) {
  tp_test::expect_spoken("es", {
      // news
      {"El paro bajó un 2,5 % en marzo, según el INE.", "El paro bajó un dos coma cinco por ciento en marzo, según el INE."},
      {"La ciudad tiene 21.000 habitantes y crece cada año.", "La ciudad tiene veintiún mil habitantes y crece cada año."},
      {"Más de 1.500 personas asistieron al concierto.", "Más de mil quinientas personas asistieron al concierto."},
      {"La población supera los 47\u00A0500\u00A0000 habitantes.",
       "La población supera los cuarenta y siete millones quinientos mil habitantes."},
      {"Hay 1.200.000 personas en paro.", "Hay un millón doscientas mil personas en paro."},
      {"El Ayuntamiento destinará 2.500.000 € a la reforma.",
       "El Ayuntamiento destinará dos millones quinientos mil euros a la reforma."},
      {"El premio es de 1.000.000 €.", "El premio es de un millón de euros."},
      {"La inflación se situó en el 3,2 % en 2023.", "La inflación se situó en el tres coma dos por ciento en dos mil veintitrés."},
      {"El terremoto de 1985 dejó 200 muertos.", "El terremoto de mil novecientos ochenta y cinco dejó doscientos muertos."},
      {"En la manifestación había 200 mujeres y 300 hombres.",
       "En la manifestación había doscientas mujeres y trescientos hombres."},
      {"El accidente ocurrió el 5 de marzo de 2024.", "El accidente ocurrió el cinco de marzo de dos mil veinticuatro."},
      {"El 1 de mayo de 2024 es festivo.", "El primero de mayo de dos mil veinticuatro es festivo."},
      {"Nació en 1947 y murió en 2021.", "Nació en mil novecientos cuarenta y siete y murió en dos mil veintiuno."},
      {"La guerra duró de 1936 a 1939.", "La guerra duró de mil novecientos treinta y seis a mil novecientos treinta y nueve."},
      {"En 2021 la empresa creció.", "En dos mil veintiuno la empresa creció."},
      {"La temperatura bajó a -5 °C durante la noche.", "La temperatura bajó a menos cinco grados Celsius durante la noche."},
      {"Se aprobó con 201 votos.", "Se aprobó con doscientos un votos."},
      {"Han pasado 21 años desde entonces.", "Han pasado veintiún años desde entonces."},
      // receipts and prices
      {"Total: 45,90 €", "Total: cuarenta y cinco euros noventa céntimos"},
      {"Pan de molde 1,25 €, leche 0,89 €.", "Pan de molde un euro veinticinco céntimos, leche ochenta y nueve céntimos."},
      {"La entrada cuesta 12,50 € y los niños pagan 1 €.",
       "La entrada cuesta doce euros cincuenta céntimos y los niños pagan un euro."},
      {"IVA 21 %: 9,45 €", "IVA veintiuno por ciento: nueve euros cuarenta y cinco céntimos"},
      {"Son 3 cafés y 1 tostada.", "Son tres cafés y una tostada."},
      {"Se vendieron 21 entradas.", "Se vendieron veintiuna entradas."},
      {"Fecha: 05/03/2024", "Fecha: cinco de marzo de dos mil veinticuatro"},
      // schedules
      {"El tren sale a las 8:15 y llega a las 10:30.", "El tren sale a las ocho y cuarto y llega a las diez y media."},
      {"La tienda abre de 9:00 a 14:00.", "La tienda abre de nueve a catorce."},
      {"El último autobús sale a las 23:45.", "El último autobús sale a las veintitrés y cuarenta y cinco."},
      {"Llegamos a la 1:05.", "Llegamos a la una y cinco."},
      {"La reunión durará 1 hora.", "La reunión durará una hora."},
      {"El vuelo dura 2 horas y 15 minutos.", "El vuelo dura dos horas y quince minutos."},
      // addresses and telephone numbers
      {"Llame al 912 345 678 para reservar.", "Llame al nueve uno dos tres cuatro cinco seis siete ocho para reservar."},
      {"Teléfono: +34 612 34 56 78", "Teléfono: más treinta y cuatro seis uno dos tres cuatro cinco seis siete ocho"},
      {"Vivo en la calle Mayor, 25, 2.º B.", "Vivo en la calle Mayor, veinticinco, segundo B."},
      {"La casa mide 120 m².", "La casa mide ciento veinte metros cuadrados."},
      // recipes
      {"Añade 200 g de harina y 2 huevos.", "Añade doscientos gramos de harina y dos huevos."},
      {"Agrega 1/2 taza de leche y 1 cucharada de azúcar.", "Agrega media taza de leche y una cucharada de azúcar."},
      {"Hornea a 180 °C durante 25 min.", "Hornea a ciento ochenta grados Celsius durante veinticinco minutos."},
      {"Usa 250 ml de agua y 1 kg de patatas.", "Usa doscientos cincuenta mililitros de agua y un kilogramo de patatas."},
      {"Deja reposar 1/2 hora.", "Deja reposar media hora."},
      {"Tiene 1/4 de su valor.", "Tiene un cuarto de su valor."},
      // sports
      {"El Real Madrid ganó 3-1 al Barcelona.", "El Real Madrid ganó tres a uno al Barcelona."},
      {"El partido terminó 2-2.", "El partido terminó dos a dos."},
      {"Alonso terminó en el 2.º puesto.", "Alonso terminó en el segundo puesto."},
      {"Es la 21.ª edición del festival.", "Es la vigésima primera edición del festival."},
      {"Corrió los 100 m en 9,58 segundos.", "Corrió los cien metros en nueve coma cincuenta y ocho segundos."},
      {"El maratón tiene 42,195 km.", "El maratón tiene cuarenta y dos coma ciento noventa y cinco kilómetros."},
      {"La 1.ª etapa tiene 180 km.", "La primera etapa tiene ciento ochenta kilómetros."},
      {"Llegaron 31 atletas.", "Llegaron treinta y un atletas."},
      {"El coche iba a 120 km/h.", "El coche iba a ciento veinte kilómetros por hora."},
  });
}

// Sentences of everyday writing whose numbers are read by their shape: telephone numbers, the
// emergency numbers where a call is meant, models, flights and two-year seasons.
TEST(SpanishSentences, ClockTimesCallsModelsAndSeasons) {
  tp_test::expect_spoken("es", {
      {"La cena es a las 9 p. m.", "La cena es a las nueve de la noche."},
      {"Salimos a las 7:30 a. m. hacia Madrid.", "Salimos a las siete y media de la mañana hacia Madrid."},
      {"El bar cierra a la 1 a. m.", "El bar cierra a la una de la madrugada."},
      {"Llame al 112 si ve humo.", "Llame al uno uno dos si ve humo."},
      {"Marque el 091 para la policía.", "Marque el cero nueve uno para la policía."},
      {"Mi móvil es 654 321 987.", "Mi móvil es seis cinco cuatro tres dos uno nueve ocho siete."},
      {"El Boeing 787-900 llegó con retraso.", "El Boeing setecientos ochenta y siete novecientos llegó con retraso."},
      {"El A330 despegó tarde.", "El A trescientos treinta despegó tarde."},
      {"La temporada 2021-22 fue histórica.", "La temporada dos mil veintiuno veintidós fue histórica."},
      {"El pan cuesta 1,00 € y el agua 21,00 €.", "El pan cuesta un euro y el agua veintiún euros."},
  });
}
