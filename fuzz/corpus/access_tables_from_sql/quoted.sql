SELECT * FROM [a]]b] -- x
, "q""r".s