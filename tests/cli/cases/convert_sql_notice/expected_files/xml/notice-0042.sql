
INSERT INTO notice ("number", "published")
 VALUES ('0042', '2024-03-01')
 ON CONFLICT ("number")
 DO UPDATE SET "number" = EXCLUDED."number", "published" = EXCLUDED."published";

INSERT INTO parcels ("parcel_number", "price")
 VALUES ('1', '100.50'),('2', NULL);

INSERT INTO items ("sku", "qty")
 VALUES ('A1', 2),('B7', 1),('C3', 5)
 ON CONFLICT ("sku")
 DO UPDATE SET "sku" = EXCLUDED."sku", "qty" = EXCLUDED."qty";

