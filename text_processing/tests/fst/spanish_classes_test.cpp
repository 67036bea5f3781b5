// Spanish sentences of the classes that are easy to misread: hyphens and dashes, grouped digits,
// abbreviations, roman numerals, and units and symbols, with what a careful reader says for them.
#include "Sentences.hpp"

TEST(SpanishClasses, HyphensAndDashesJoinNamesAndRanges) {
  tp_test::expect_spoken("es", {
      {"Circulamos por la M-30 a las 8.", "Circulamos por la M treinta a las ocho."},
      {"El SARS-CoV-2 es un virus.", "El SARS-CoV dos es un virus."},
      {"El partido terminó 2-2 tras la prórroga.", "El partido terminó dos a dos tras la prórroga."},
      {"Las temperaturas oscilarán entre 18-25 grados.", "Las temperaturas oscilarán entre dieciocho y veinticinco grados."},
      {"Los niños de 6-12 años pagan menos.", "Los niños de seis a doce años pagan menos."},
      {"El índice cayó un -2,5 % ayer.", "El índice cayó un menos dos coma cinco por ciento ayer."},
      {"Tiene una ventaja de .25 puntos.", "Tiene una ventaja de punto veinticinco puntos."},
  });
}

TEST(SpanishClasses, DigitGroupsAreOneNumber) {
  tp_test::expect_spoken("es", {
      {"Asistieron 45 000 personas al concierto.", "Asistieron cuarenta y cinco mil personas al concierto."},
      {"El país tiene 47 500 000 habitantes.", "El país tiene cuarenta y siete millones quinientos mil habitantes."},
      {"La deuda asciende a 1.200.000 euros.", "La deuda asciende a un millón doscientos mil euros."},
      {"Se vendieron 3 200 entradas en una hora.", "Se vendieron tres mil doscientas entradas en una hora."},
      {"Hay 12\u00A0000 plazas.", "Hay doce mil plazas."},
      {"El Sol está a 149 600 000 km.", "El Sol está a ciento cuarenta y nueve millones seiscientos mil kilómetros."},
      {"El embalse guarda 3.000.000 l.", "El embalse guarda tres millones de litros."},
      {"Llámenos al 91 123 45 67.", "Llámenos al nueve uno uno dos tres cuatro cinco seis siete."},
  });
}

TEST(SpanishClasses, AbbreviationsAreReadOut) {
  tp_test::expect_spoken("es", {
      {"El Dr. Ruiz y la Srta. Gómez llegaron tarde.", "El doctor Ruiz y la señorita Gómez llegaron tarde."},
      {"D. Antonio vive en la Avda. de América, s/n.", "don Antonio vive en la avenida de América, sin número."},
      {"Es muy caro, p. ej. el pan.", "Es muy caro, por ejemplo el pan."},
      {"Pague con tarjeta, efectivo, etc.", "Pague con tarjeta, efectivo, etcétera."},
      {"Hay aprox. 300 km hasta Sevilla.", "Hay aproximadamente trescientos kilómetros hasta Sevilla."},
      {"Vivo en el 2.º izda.", "Vivo en el segundo izquierda."},
      {"La oficina está en la C/ Alcalá 40.", "La oficina está en la calle Alcalá cuarenta."},
      {"Viajó a EE. UU. en 2019.", "Viajó a Estados Unidos en dos mil diecinueve."},
      {"Véase la pág. 12 y el núm. 3.", "Véase la página doce y el número tres."},
  });
}

TEST(SpanishClasses, RomanNumeralsWhereAWriterMeansThem) {
  tp_test::expect_spoken("es", {
      {"En el s. XIX nació la fotografía.", "En el siglo diecinueve nació la fotografía."},
      {"Carlos V fue emperador.", "Carlos quinto fue emperador."},
      {"Alfonso XIII se exilió.", "Alfonso trece se exilió."},
      {"Isabel II reinó muchos años.", "Isabel segunda reinó muchos años."},
      {"La I República duró poco.", "La Primera República duró poco."},
      {"Celebramos el XXV aniversario.", "Celebramos el vigésimo quinto aniversario."},
      {"Los siglos XVI y XVII fueron de oro.", "Los siglos dieciséis y diecisiete fueron de oro."},
      {"Lea la parte II del informe.", "Lea la parte dos del informe."},
  });
}

TEST(SpanishClasses, UnitsAndSymbols) {
  tp_test::expect_spoken("es", {
      {"El horario es de 9:00-14:00 h.", "El horario es de nueve a catorce horas."},
      {"La tienda abre de 10 a 21 h.", "La tienda abre de diez a veintiuna horas."},
      {"Compré 1/2 kg de queso y esperé ½ h.", "Compré medio kilogramo de queso y esperé media hora."},
      {"El tren sale a las 16:45 h.", "El tren sale a las dieciséis y cuarenta y cinco."},
      {"El servicio funciona 24/7.", "El servicio funciona veinticuatro siete."},
      {"Ocupa el puesto #3 del ranking.", "Ocupa el puesto número tres del ranking."},
      {"La fruta cuesta 2,50 €/kg.", "La fruta cuesta dos euros cincuenta céntimos el kilo."},
      {"El hotel cuesta 90 €/noche.", "El hotel cuesta noventa euros por noche."},
      {"El viento sopla a 20 m/s.", "El viento sopla a veinte metros por segundo."},
      {"Las ventas del Q4 subieron.", "Las ventas del Q cuatro subieron."},
  });
}

// A model's number by its shape: four digits after its letters in two pairs, but for a year's
// digits and a second pair that begins with a zero; three digits and fewer as the cardinal.
TEST(SpanishClasses, ModelNumbersReadByTheirShape) {
  tp_test::expect_spoken("es", {
                                   {"La RTX 4090 es rápida.", "La RTX cuarenta noventa es rápida."},
                                   {"Su GTX 1080 aún funciona.", "Su GTX diez ochenta aún funciona."},
                                   {"El modelo RTX4090 llegó.", "El modelo RTX cuarenta noventa llegó."},
                                   {"Un Boeing 747 aterrizó.", "Un Boeing setecientos cuarenta y siete aterrizó."},
                                   {"La Ford F-150 es grande.", "La Ford F ciento cincuenta es grande."},
                                   {"El iPhone 15 es nuevo.", "El iPhone quince es nuevo."},
                                   {"El Airbus A320 despegó.", "El Airbus A trescientos veinte despegó."},
                                   {"La norma ISO 9001 rige.", "La norma ISO nueve mil uno rige."},
                                   {"La COP 2021 terminó.", "La COP dos mil veintiuno terminó."},
                               });
}

// The units of data, energy, charge, power, voltage and frequency, with each prefix of their scale.
TEST(SpanishClasses, UnitsTakeThePrefixesOfTheirScale) {
  tp_test::expect_spoken("es", {
                                   {"La batería tiene 5000 mAh.", "La batería tiene cinco mil miliamperios hora."},
                                   {"La central genera 1,5 GW.", "La central genera uno coma cinco gigavatios."},
                                   {"El archivo pesa 12 kB.", "El archivo pesa doce kilobytes."},
                                   {"El chip funciona a 3,2 GHz.", "El chip funciona a tres coma dos gigahercios."},
                                   {"La red tiene 230 V.", "La red tiene doscientos treinta voltios."},
                               });
}
