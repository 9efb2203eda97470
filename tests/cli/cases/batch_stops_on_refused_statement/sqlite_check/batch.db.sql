SELECT id, parsing_status, processed_date IS NOT NULL FROM xml_files ORDER BY id
SELECT number FROM main ORDER BY number
