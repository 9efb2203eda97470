-- The source table of XML files and the two target tables, in one file.
CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), total REAL, parsing_status varchar(20),
                        processed_date varchar(20), forced_processing INTEGER, filling_percent_stat INTEGER);
INSERT INTO xml_files (id, xml_path, total) VALUES (1, 'Order-17.XML', 1.0), (2, 'Order-18.XML', 99.5);
INSERT INTO xml_files (id, xml_path, parsing_status) VALUES (3, 'Order-19.XML', 'success');
CREATE TABLE main (number varchar(20) UNIQUE, issued varchar(20), customer varchar(40), currency varchar(3),
                   total REAL);
CREATE TABLE lines (number varchar(20), item_number INTEGER, sku varchar(20), description varchar(100), qty INTEGER,
                    price REAL, UNIQUE (number, item_number));
