SELECT id, parsing_status, processed_date IS NOT NULL FROM xml_files ORDER BY id
